const data = JSON.parse(document.getElementById('kesto-data').textContent);
const stats = data.stats;
const KIND_COLOUR = ['#1f6fd1', '#2a9d3a', '#8a5cc7', '#d18b1f', '#888'];
const RED = '#e00000';
const $ = (id) => document.getElementById(id);
const el = (tag, attrs, text) => {
  const e = document.createElement(tag);
  for (const k in attrs || {}) e.setAttribute(k, attrs[k]);
  if (text !== undefined) e.textContent = text;
  return e;
};
const utc = (us) => new Date(Math.floor(us / 1000)).toISOString().replace('Z', '') +
  String(((us % 1000) + 1000) % 1000).padStart(3, '0') + 'Z';
const seconds = (us) => (us / 1e6).toFixed(6) + ' s';
// The plots' time axes in UTC, as the rest of the page.
const tzDate = (ts) => uPlot.tzDate(new Date(ts * 1e3), 'Etc/UTC');
const msgs = data.messages_kept;   // [time, lane, kind, name, flags, latency_us, fields]
const marks = data.marks;          // [time, lane, what, fields]
// The measured points: seven little-endian doubles each, in base64.
const pointRows = (function () {
  const text = atob(data.points_f64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  const f = new Float64Array(bytes.buffer);
  const rows = [];
  for (let i = 0; i + 7 <= f.length; i += 7)
    rows.push([f[i], f[i + 1], f[i + 2], f[i + 3], f[i + 4], (f[i + 5] & 1) ? 1 : 0, (f[i + 5] & 2) ? 1 : 0, f[i + 6]]);
  return rows;
})();
// The window of --since/--until, when one was given: only what lies in it
// is drawn and counted; the timeline shows the rest of the capture greyed.
const win = data.window;
// Smallest and largest of many values (no spreading of large arrays into arguments).
const extent = (values) => {
  let lo = Infinity, hi = -Infinity;
  for (const v of values) { if (v < lo) lo = v; if (v > hi) hi = v; }
  return [lo, hi];
};
const api = { selected: null };
window.kestoReport = api;

$('source').textContent = data.source;

