// ---- Tables: the figures of --stats, sortable, a page at a time ----
function tables() {
  const body = $('tables-body');
  const make = (id, title, head, rows) => {
    body.appendChild(el('h3', {}, title));
    body.appendChild(pagedTable(id, head, rows));
  };
  make('table-messages', 'Messages', ['to server', 'from server', 'message'],
    Object.entries(stats.by_name).map(([n, c]) => [c.to_server, c.from_server, n]));
  make('table-statuses', 'Statuses other than AllOK', ['count', 'status'],
    Object.entries(stats.statuses_other_than_allok).map(([n, c]) => [c, n]));
  make('table-status-changes', 'Status changes', ['count', 'status change'],
    Object.entries(stats.status_changes).map(([n, c]) => [c, n]));
  const ms = (us) => (us === null ? '-' : (us / 1000).toFixed(3));
  make('table-latency', 'Latency from command to answer, ms', ['answered', 'min', 'median', 'p99', 'max', 'unanswered', 'command'],
    Object.entries(stats.latency_us).map(([n, l]) => [l.answered, ms(l.min), ms(l.median), ms(l.p99), ms(l.max), l.unanswered, n]));
  const total = data.unanswered_total;
  make('table-unanswered', total > stats.unanswered.length
    ? `Commands never answered: the first ${stats.unanswered.length} of ${total}` : 'Commands never answered',
  ['frame', 'stream', 'time', 'reason', 'command'],
  stats.unanswered.map((u) => [{ text: String(u.frame), sort: u.frame, frame: u.frame }, u.stream,
    { text: when(Math.round(u.ts * 1e6)), sort: u.ts }, u.reason, u.name]));
}

function thinning() {
  const t = data.thinning;
  const lines = [];
  lines.push(`${data.messages} messages decoded; the page holds ${msgs.length} of them with their fields.`);
  const sampled = (seen, kept, stride, what) => stride > 1
    ? `Of ${seen} ${what} one in ${stride} is kept (${kept}), evenly over the capture.`
    : `Every one of the ${seen} ${what} is kept.`;
  if (t.stride > 1 || t.status_changes_stride > 1 || t.problems_stride > 1) {
    lines.push('Thinned by the program, each kind of message on its own: ' + sampled(t.ordinary_seen, t.ordinary_kept, t.stride, 'ordinary messages') +
      ' ' + sampled(t.status_changes_seen, t.status_changes_kept, t.status_changes_stride, 'status changes') +
      ' ' + sampled(t.problems_seen, t.problems_kept, t.problems_stride, 'problems (failed answers and results, truncated and unlisted messages, guessed pairings, new longest waits of a command)') +
      ' The first of each kind is always kept.');
  } else lines.push('Nothing was thinned: every message is on the page.');
  if (t.marks_seen > t.marks_kept) lines.push(`Of ${t.marks_seen} stream events, resets and unanswered commands the first ${t.marks_kept} are drawn; all are counted.`);
  if (t.connection_marks_seen > t.connection_marks_kept) lines.push(`Of ${t.connection_marks_seen} openings and ends of connections the first ${t.connection_marks_kept} are drawn; each lane still spans its connection's messages.`);
  if (t.lanes_kept < t.lanes_total) lines.push(`Of ${t.lanes_total} connections that carried messages, the ${t.lanes_kept} whose messages, events or points are kept have lanes.`);
  if (data.silent_connections.connections > 0) lines.push(`${data.silent_connections.connections} connections carried no message: one line of the timeline.`);
  lines.push(`Messages of more than ${t.fields_bytes} bytes (large multi-results) are drawn without their fields; their points are drawn.`);
  lines.push(win ? 'Counts, tables and latency figures are over every message in the window of --since/--until; nothing outside it is drawn.'
    : 'Counts, tables and latency figures are over every message.');
  const b = $('thinning-body');
  const thinned = t.stride > 1 || t.status_changes_stride > 1 || t.problems_stride > 1;
  lines.forEach((l) => b.appendChild(el('p', { id: thinned ? 'thinned' : 'not-thinned' }, l)));
}

// Each view's drawing is marked, so that a slow one shows in the browser's profile.
