// The operator console: signs in with an API key (kept in this tab's
// sessionStorage only), looks a recipient up, explains each field, shows the
// history and what each version changed, sets the Discord user name override
// against the version loaded, reverts to a chosen version after a
// confirmation, and follows the change feed. Every text from the server goes
// into the page as text (textContent), never as markup.
'use strict';

(() => {
  const KEY_SLOT = 'recipientd.console.key';
  const FEED_ROWS = 200;
  const FEED_WAIT_SECONDS = 25;
  const HISTORY_PAGE = 20;

  const $ = (id) => document.getElementById(id);

  const state = {
    key: null,
    role: null,
    actor: '',
    login: null,
    version: null,
    record: null,
    historyNext: null,
    versions: new Map(), // "login\u0000version" -> a version whole; versions never change
    feedRun: 0, // which follow loop may still draw; 0: none
    lookupRun: 0,
  };

  // ---- the server -------------------------------------------------------

  // One call to the server: its status, its JSON body (or null) and its ETag.
  async function api(method, path, options = {}) {
    const headers = {};
    if (state.key) headers.Authorization = `Bearer ${state.key}`;
    if (options.body !== undefined) headers['Content-Type'] = 'application/json';
    if (options.ifMatch !== undefined) headers['If-Match'] = `"${options.ifMatch}"`;
    let response;
    try {
      response = await fetch(path, {
        method,
        headers,
        body: options.body === undefined ? undefined : JSON.stringify(options.body),
        cache: 'no-store',
        credentials: 'omit',
      });
    } catch (error) {
      return { status: 0, ok: false, json: null, etag: null, network: String(error) };
    }
    const text = await response.text();
    let json = null;
    if (text) {
      try {
        json = JSON.parse(text);
      } catch {
        json = null;
      }
    }
    return { status: response.status, ok: response.ok, json, etag: response.headers.get('ETag') };
  }

  const recipientPath = (login, rest = '') => `/v1/recipients/${encodeURIComponent(login)}${rest}`;

  // What went wrong, in a sentence for the operator.
  function explain(reply) {
    if (reply.status === 0) return 'The server could not be reached.';
    if (reply.status === 401) return 'The key is not accepted any more: sign in again.';
    if (reply.status === 403) return 'Your key’s role may not do this.';
    if (reply.status === 503) return 'The store is busy or unavailable; try again in a moment.';
    const message = reply.json && reply.json.error && reply.json.error.message;
    return message ? `The server answered ${reply.status}: ${message}` : `The server answered ${reply.status}.`;
  }

  // A version whole (record, conflict notes, provenance), fetched once.
  async function loadVersion(login, version) {
    const slot = `${login}\u0000${version}`;
    if (state.versions.has(slot)) return { ok: true, json: state.versions.get(slot) };
    const reply = await api('GET', recipientPath(login, `/versions/${version}`));
    if (reply.ok) state.versions.set(slot, reply.json);
    return reply;
  }

  const canWrite = () => state.role === 'writer' || state.role === 'admin';

  // ---- small drawing helpers --------------------------------------------

  function element(tag, text, className) {
    const node = document.createElement(tag);
    if (text !== undefined && text !== null) node.textContent = text;
    if (className) node.className = className;
    return node;
  }

  // A button whose visible text `shown` goes on with `hidden` for screen
  // readers ("Revert" + " to version 3"): its name starts with what it shows.
  function labelled(shown, hidden, className) {
    const button = element('button', shown, className);
    button.type = 'button';
    button.append(element('span', hidden, 'visually-hidden'));
    return button;
  }

  function valueText(value) {
    if (value === null || value === undefined) return null;
    if (Array.isArray(value)) return value.length ? value.join(', ') : '(none)';
    if (typeof value === 'object') return JSON.stringify(value);
    return String(value);
  }

  function valueCell(value) {
    const text = valueText(value);
    return text === null ? element('td', 'not set', 'value null') : element('td', text, 'value');
  }

  const shortTime = (time) => (time ? time.replace('T', ' ').replace(/\.\d+Z$|Z$/, '') : '');

  function setStatus(node, text, tone) {
    node.textContent = text;
    node.classList.toggle('bad', tone === 'bad');
    node.classList.toggle('good', tone === 'good');
  }

  // A record as flat field -> value pairs: nested objects one level down
  // ("manual_overrides.discord_username").
  function flatten(record) {
    const fields = new Map();
    for (const [name, value] of Object.entries(record || {})) {
      if (value && typeof value === 'object' && !Array.isArray(value)) {
        for (const [inner, innerValue] of Object.entries(value)) fields.set(`${name}.${inner}`, innerValue);
      } else {
        fields.set(name, value);
      }
    }
    return fields;
  }

  // The fields whose values differ between two records: [name, before, after].
  function differences(before, after) {
    const left = flatten(before);
    const right = flatten(after);
    const names = [...new Set([...left.keys(), ...right.keys()])];
    return names
      .filter((name) => name !== 'version')
      .filter((name) => JSON.stringify(left.get(name) ?? null) !== JSON.stringify(right.get(name) ?? null))
      .map((name) => [name, left.get(name) ?? null, right.get(name) ?? null]);
  }

  function fillDifferences(tbody, rows) {
    tbody.replaceChildren();
    if (rows.length === 0) {
      const row = element('tr');
      const cell = element('td', 'No field changed.');
      cell.colSpan = 3;
      row.append(cell);
      tbody.append(row);
      return;
    }
    for (const [name, before, after] of rows) {
      const row = element('tr', null, 'changed');
      row.append(element('th', name), valueCell(before), valueCell(after));
      row.firstChild.scope = 'row';
      tbody.append(row);
    }
  }

  // ---- signing in -------------------------------------------------------

  async function signIn(key, quiet) {
    state.key = key;
    const reply = await api('GET', '/v1/whoami');
    if (!reply.ok || !reply.json) {
      state.key = null;
      sessionStorage.removeItem(KEY_SLOT);
      if (!quiet) {
        const text =
          reply.status === 401 ? 'That key is not known to this server. Check it and try again.' : explain(reply);
        setStatus($('sign-in-error'), text, 'bad');
        $('api-key').setAttribute('aria-invalid', 'true');
        $('api-key').focus();
      }
      return;
    }
    sessionStorage.setItem(KEY_SLOT, key);
    state.role = reply.json.role;
    state.actor = reply.json.actor;
    $('api-key').value = '';
    $('api-key').removeAttribute('aria-invalid');
    setStatus($('sign-in-error'), '');
    const who = reply.json.keys === false ? 'server without keys (anyone may do anything)' : state.actor;
    $('who-text').textContent = `Signed in: ${who} · ${state.role}${canWrite() ? '' : ' (read only)'}`;
    document.body.dataset.role = state.role;
    $('who').hidden = false;
    $('sign-in').hidden = true;
    $('app').hidden = false;
    showView();
    if (!quiet || document.activeElement === document.body) $('login').focus();
  }

  function signOut() {
    sessionStorage.removeItem(KEY_SLOT);
    stopFollowing();
    Object.assign(state, { key: null, role: null, actor: '', login: null, version: null, record: null });
    state.versions.clear();
    delete document.body.dataset.role;
    $('who').hidden = true;
    $('app').hidden = true;
    $('recipient').hidden = true;
    $('sign-in').hidden = false;
    setStatus($('lookup-status'), '');
    $('login').value = '';
    history.replaceState(null, '', location.pathname);
    $('api-key').focus();
  }

  // ---- views ------------------------------------------------------------

  function showView() {
    const feed = location.hash === '#feed';
    $('lookup').hidden = feed;
    $('feed').hidden = !feed;
    const [shown, other] = feed ? ['tab-feed', 'tab-lookup'] : ['tab-lookup', 'tab-feed'];
    $(shown).setAttribute('aria-current', 'page');
    $(other).removeAttribute('aria-current');
  }

  // ---- looking up -------------------------------------------------------

  function drawSnapshot(login, snapshot, version) {
    $('recipient-title').textContent = `${login} · version ${version}`;
    const warned = snapshot.discrepancy_warning === true;
    $('discrepancy').hidden = !warned;
    if (warned) {
      const missing = (snapshot.missing_fields || []).length
        ? ` Missing: ${snapshot.missing_fields.join(', ')}.`
        : '';
      const message = snapshot.discrepancy_message || 'The providers disagree about this recipient';
      $('discrepancy-text').textContent = `${message}${message.endsWith('.') ? '' : '.'}${missing}`;
    }
    const tbody = $('snapshot').tBodies[0];
    tbody.replaceChildren();
    for (const [name, value] of Object.entries(snapshot)) {
      const row = element('tr');
      const head = element('th', name);
      head.scope = 'row';
      row.append(head, valueCell(value));
      tbody.append(row);
    }
    const links = $('links');
    links.replaceChildren();
    const pairs = [
      ['Links', snapshot.link_count],
      ['Primary link', snapshot.primary_link_id],
      ['Preferred value', snapshot.primary_preferred_value ?? snapshot.preferred_value],
      ['Active items', snapshot.item_count],
      ['Item labels', snapshot.item_labels],
      ['Primary link’s items', snapshot.primary_link_item_labels],
    ];
    for (const [name, value] of pairs) {
      links.append(element('dt', name), element('dd', valueText(value) ?? 'none'));
    }
    $('recipient').hidden = false;
  }

  function drawWhole(whole) {
    const record = whole.record || {};
    const fields = (whole.provenance && whole.provenance.fields) || {};
    const tbody = $('provenance').tBodies[0];
    tbody.replaceChildren();
    for (const [name, why] of Object.entries(fields)) {
      const row = element('tr');
      row.dataset.field = name;
      const head = element('th', name);
      head.scope = 'row';
      const source = element('td');
      source.append(element('span', why.source, `source source-${why.source}`));
      row.append(
        head,
        valueCell(record[name]),
        source,
        element('td', String(why.changed_at_version)),
        element('td', why.actor || '(anonymous)'),
        element('td', shortTime(why.saved_at)),
      );
      tbody.append(row);
    }
    const notes = $('notes');
    notes.replaceChildren();
    for (const note of whole.conflict_notes || []) {
      notes.append(
        element(
          'li',
          `${note.field}: a provider says ${JSON.stringify(note.provider_value)}, ` +
            `the stored record ${JSON.stringify(note.stored_value)} — ${note.message}`,
        ),
      );
    }
    if (!notes.children.length) notes.append(element('li', 'None.'));
    const override = (record.manual_overrides || {}).discord_username ?? null;
    $('override').value = override ?? '';
    $('override-version').textContent = String(whole.version);
    $('override-form').hidden = !canWrite();
  }

  function historyRow(entry) {
    const row = element('tr');
    row.dataset.version = String(entry.version);
    const actions = element('td');
    const show = labelled('Show changes', ` of version ${entry.version}`, 'small quiet');
    show.dataset.action = 'diff';
    show.dataset.version = String(entry.version);
    show.addEventListener('click', () => showDiff(entry.version));
    actions.append(show);
    if (canWrite() && entry.version !== state.version) {
      const revert = labelled('Revert', ` to version ${entry.version}`, 'small');
      revert.dataset.action = 'revert';
      revert.dataset.version = String(entry.version);
      revert.addEventListener('click', () => askRevert(entry.version));
      actions.append(' ', revert);
    }
    const head = element('th', String(entry.version));
    head.scope = 'row';
    row.append(
      head,
      element('td', shortTime(entry.saved_at)),
      element('td', entry.actor || '(anonymous)'),
      element('td', entry.kind),
      element('td', (entry.changed_fields || []).join(', ')),
      actions,
    );
    return row;
  }

  function drawHistory(page, append) {
    const tbody = $('history').tBodies[0];
    if (!append) tbody.replaceChildren();
    for (const entry of page.versions || []) tbody.append(historyRow(entry));
    state.historyNext = page.next_page_token || null;
    $('history-more').hidden = !state.historyNext;
  }

  // Looks `login` up and draws it: the snapshot first (timed from the
  // request to the drawn table: performance measure "lookup"), then its
  // version whole and the history.
  async function lookUp(login, timed) {
    const run = ++state.lookupRun;
    setStatus($('lookup-status'), `Looking up ${login}…`);
    const snapshotReply = api('GET', recipientPath(login));
    const historyReply = api('GET', recipientPath(login, `/versions?page_size=${HISTORY_PAGE}`));
    const snapshot = await snapshotReply;
    if (run !== state.lookupRun) return false;
    if (!snapshot.ok) {
      $('recipient').hidden = true;
      state.login = null;
      const text = snapshot.status === 404 ? `No recipient has the login “${login}”.` : explain(snapshot);
      setStatus($('lookup-status'), text, 'bad');
      if (snapshot.status === 401) signOut();
      return false;
    }
    const version = Number((snapshot.etag || '').replaceAll('"', ''));
    state.login = login;
    state.version = version;
    $('diff').hidden = true;
    drawSnapshot(login, snapshot.json, version);
    if (timed) {
      void $('recipient').offsetHeight; // the layout done: the snapshot is drawn
      performance.mark('snapshot-drawn');
      performance.measure('lookup', 'lookup-start', 'snapshot-drawn');
    }
    const [whole, list] = await Promise.all([loadVersion(login, version), historyReply]);
    if (run !== state.lookupRun) return false;
    if (whole.ok) {
      state.record = whole.json.record;
      drawWhole(whole.json);
    }
    if (list.ok) drawHistory(list.json, false);
    const trouble = !whole.ok ? whole : !list.ok ? list : null;
    setStatus($('lookup-status'), trouble ? explain(trouble) : `Showing ${login} at version ${version}.`,
      trouble ? 'bad' : undefined);
    return true;
  }

  async function moreHistory() {
    if (!state.historyNext || !state.login) return;
    const reply = await api(
      'GET',
      recipientPath(state.login, `/versions?page_size=${HISTORY_PAGE}&page_token=${encodeURIComponent(state.historyNext)}`),
    );
    if (reply.ok) drawHistory(reply.json, true);
    else setStatus($('lookup-status'), explain(reply), 'bad');
  }

  // ---- what a version changed -------------------------------------------

  async function showDiff(version) {
    const login = state.login;
    const after = await loadVersion(login, version);
    if (!after.ok) {
      setStatus($('lookup-status'), explain(after), 'bad');
      return;
    }
    let before = { record: {} };
    let beforeLabel = 'Before (nothing stored)';
    if (version > 1) {
      const reply = await loadVersion(login, version - 1);
      if (reply.ok) {
        before = reply.json;
        beforeLabel = `Version ${version - 1}`;
      } else {
        beforeLabel = `Version ${version - 1} (no longer kept)`;
      }
    }
    $('diff-title').textContent =
      `What version ${version} changed (${after.json.kind} by ${after.json.actor || 'anonymous'}, ${shortTime(after.json.saved_at)})`;
    $('diff-before').textContent = beforeLabel;
    $('diff-after').textContent = `Version ${version}`;
    fillDifferences($('diff').querySelector('tbody'), differences(before.record, after.json.record));
    $('diff').hidden = false;
    $('diff').focus();
  }

  // ---- the override -----------------------------------------------------

  async function saveOverride() {
    const status = $('override-status');
    const login = state.login;
    const loaded = state.version;
    const wanted = $('override').value;
    setStatus(status, 'Saving…');
    const reply = await api('PUT', recipientPath(login, '/manual-overrides'), {
      body: { discord_username: wanted === '' ? null : wanted },
      ifMatch: loaded,
    });
    if (reply.ok) {
      await lookUp(login, false);
      setStatus($('override-status'), `Saved as version ${reply.json.version}.`, 'good');
      return;
    }
    if (reply.status === 412) {
      const current = reply.json && reply.json.error && reply.json.error.current_version;
      await lookUp(login, false);
      const theirs = (state.record && state.record.manual_overrides || {}).discord_username ?? null;
      setStatus(
        $('override-status'),
        `Not saved: someone else saved this recipient (version ${current ?? state.version}) after you ` +
          `loaded version ${loaded}. The override now is ${theirs === null ? 'not set' : `“${theirs}”`}, shown ` +
          `above; yours was “${wanted}”. Save again to replace theirs.`,
        'bad',
      );
      $('override').focus();
      return;
    }
    setStatus(status, explain(reply), 'bad');
  }

  // ---- revert -----------------------------------------------------------

  let pendingRevert = null;

  async function askRevert(version) {
    const login = state.login;
    const [target, current] = await Promise.all([loadVersion(login, version), loadVersion(login, state.version)]);
    if (!target.ok || !current.ok) {
      setStatus($('lookup-status'), explain(!target.ok ? target : current), 'bad');
      return;
    }
    pendingRevert = { login, version, from: state.version };
    $('revert-title').textContent = `Revert ${login} to version ${version}?`;
    const rows = differences(current.json.record, target.json.record);
    const dialog = $('revert-dialog');
    fillDifferences(dialog.querySelector('tbody'), rows);
    setStatus($('revert-status'),
      `Version ${state.version + 1} will hold version ${version}’s record; nothing is deleted.`);
    $('revert-confirm').disabled = false;
    dialog.showModal();
    $('revert-cancel').focus();
  }

  async function confirmRevert() {
    const { login, version, from } = pendingRevert;
    $('revert-confirm').disabled = true;
    setStatus($('revert-status'), 'Reverting…');
    const reply = await api('POST', recipientPath(login, '/revert'), { body: { to_version: version }, ifMatch: from });
    if (reply.ok) {
      $('revert-dialog').close();
      await lookUp(login, false);
      setStatus($('lookup-status'), `Reverted to version ${version}: saved as version ${reply.json.version}.`, 'good');
      return;
    }
    if (reply.status === 412) {
      await lookUp(login, false);
      setStatus($('revert-status'),
        'Someone else saved this recipient meanwhile; nothing was reverted. Close this and look again.', 'bad');
      return;
    }
    setStatus($('revert-status'), explain(reply), 'bad');
  }

  // ---- the change feed --------------------------------------------------

  function feedRow(entry, fresh) {
    const row = element('tr', null, fresh ? 'fresh' : undefined);
    row.dataset.position = entry.position;
    const who = element('td');
    if (entry.login) {
      const open = element('button', entry.login, 'small quiet');
      open.type = 'button';
      open.addEventListener('click', () => {
        location.hash = '#lookup';
        $('login').value = entry.login;
        void lookUp(entry.login, false);
      });
      who.append(open);
    } else {
      who.textContent = '—';
    }
    const what = entry.link_id ? `${entry.kind} ${entry.link_id}` : entry.item_id ? `${entry.kind} ${entry.item_id}` : entry.kind;
    row.append(
      element('td', shortTime(entry.saved_at)),
      who,
      element('td', entry.version === undefined || entry.version === null ? '—' : String(entry.version)),
      element('td', what),
      element('td', entry.actor || '(anonymous)'),
    );
    return row;
  }

  function addFeedRows(entries, fresh) {
    const tbody = $('feed-table').tBodies[0];
    for (const entry of entries) tbody.prepend(feedRow(entry, fresh));
    while (tbody.rows.length > FEED_ROWS) tbody.lastElementChild.remove();
  }

  const pause = (ms) => new Promise((done) => setTimeout(done, ms));

  // Reads the feed to its end (keeping the newest rows), then waits for each
  // new entry with a long poll, until stopped.
  async function follow(run) {
    const status = $('feed-status');
    let after = null;
    let caughtUp = false;
    let backlog = [];
    setStatus(status, 'Reading the newest changes…');
    while (run === state.feedRun) {
      const query = new URLSearchParams();
      if (after !== null) query.set('after', after);
      query.set('limit', caughtUp ? '100' : '1000');
      if (caughtUp) query.set('wait', String(FEED_WAIT_SECONDS));
      const reply = await api('GET', `/v1/changes?${query}`);
      if (run !== state.feedRun) return;
      if (reply.status === 410 && reply.json && reply.json.error) {
        after = reply.json.error.resume_after ?? reply.json.resume_after ?? null;
        setStatus(status, 'Some changes went out of the feed’s window before they could be read; going on from the oldest kept.', 'bad');
        continue;
      }
      if (reply.status === 410 && reply.json) {
        after = reply.json.resume_after ?? null;
        continue;
      }
      if (reply.status === 404) {
        setStatus(status, 'This server has no change feed.', 'bad');
        stopFollowing(true);
        return;
      }
      if (!reply.ok) {
        setStatus(status, `${explain(reply)} Trying again shortly.`, 'bad');
        if (reply.status === 401 || reply.status === 403) {
          stopFollowing(true);
          return;
        }
        await pause(2000);
        continue;
      }
      const entries = reply.json.entries || [];
      after = reply.json.next ?? after;
      if (caughtUp) {
        addFeedRows(entries, true);
        if (entries.length) setStatus(status, `Following: ${entries.length} new change${entries.length === 1 ? '' : 's'} at ${new Date().toISOString().slice(11, 19)} UTC.`);
      } else {
        backlog = backlog.concat(entries).slice(-FEED_ROWS);
        if (entries.length < 1000) {
          caughtUp = true;
          $('feed-table').tBodies[0].replaceChildren();
          addFeedRows(backlog, false);
          backlog = [];
          setStatus(status, 'Following: up to date; new changes appear at the top.');
          $('feed').dataset.following = 'live';
        }
      }
    }
  }

  function startFollowing() {
    state.feedRun += 1;
    $('feed-toggle').dataset.following = 'yes';
    $('feed-toggle').textContent = 'Stop following';
    void follow(state.feedRun);
  }

  function stopFollowing(keepStatus) {
    state.feedRun += 1;
    delete $('feed').dataset.following;
    delete $('feed-toggle').dataset.following;
    $('feed-toggle').textContent = 'Follow';
    if (!keepStatus) setStatus($('feed-status'), 'Not following.');
  }

  // ---- wiring -----------------------------------------------------------

  document.addEventListener('DOMContentLoaded', () => {
    $('sign-in-form').addEventListener('submit', (event) => {
      event.preventDefault();
      const key = $('api-key').value.trim();
      if (!key) {
        setStatus($('sign-in-error'), 'Enter your API key.', 'bad');
        $('api-key').setAttribute('aria-invalid', 'true');
        $('api-key').focus();
        return;
      }
      void signIn(key, false);
    });
    $('sign-out').addEventListener('click', signOut);
    $('lookup-form').addEventListener('submit', (event) => {
      event.preventDefault();
      const login = $('login').value.trim();
      if (!login) {
        setStatus($('lookup-status'), 'Enter a GitHub login.', 'bad');
        return;
      }
      performance.clearMarks('lookup-start');
      performance.mark('lookup-start');
      void lookUp(login, true);
    });
    $('history-more').addEventListener('click', moreHistory);
    $('override-form').addEventListener('submit', (event) => {
      event.preventDefault();
      void saveOverride();
    });
    $('revert-form').addEventListener('submit', (event) => {
      event.preventDefault();
      void confirmRevert();
    });
    $('revert-cancel').addEventListener('click', () => $('revert-dialog').close());
    $('feed-toggle').addEventListener('click', () => {
      if ($('feed-toggle').dataset.following) stopFollowing(false);
      else startFollowing();
    });
    window.addEventListener('hashchange', showView);

    const kept = sessionStorage.getItem(KEY_SLOT);
    if (kept) void signIn(kept, true);
    else $('api-key').focus();
  });
})();
