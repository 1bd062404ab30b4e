// The one file of the target that compiles the headers every test program
// of the library reuses; it holds no code of its own.
