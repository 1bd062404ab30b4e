// The one file of the target that compiles the headers every test program
// of recipientd reuses; it holds no code of its own.
