const data = JSON.parse(document.getElementById('kesto-data').textContent);
const stats = data.stats;
const KIND_COLOUR = ['#1f6fd1', '#2a9d3a', '#8a5cc7', '#d18b1f', '#888'];
const RED = '#e00000';
const ORANGE = '#f80';
const LATE_COLOUR = '#d45500';
// Well separated colours (Okabe and Ito's, which also hold for the common
// colour blindnesses): the commands of the latency distribution, the servers.
const PALETTE = ['#0072b2', '#e69f00', '#009e73', '#cc79a7', '#56b4e9', '#d55e00', '#8c6d1f', '#000000'];
const SERVER_PALETTE = ['#0072b2', '#d55e00', '#009e73', '#cc79a7', '#e69f00', '#56b4e9', '#8c6d1f', '#000000'];
const $ = (id) => document.getElementById(id);
const el = (tag, attrs, text) => {
  const e = document.createElement(tag);
  for (const k in attrs || {}) e.setAttribute(k, attrs[k]);
  if (text !== undefined) e.textContent = text;
  return e;
};
// Times as the text output writes them with --time=date, in the zone the
// analyzer ran in, named: "2025-12-17 10:00:00.001250 UTC".
const ZONE = data.time_zone || { name: 'UTC', offset_s: 0 };
const pad = (n, width) => String(n).padStart(width, '0');
function clockParts(us) {
  const local = Math.round(us) + ZONE.offset_s * 1e6;
  const second = Math.floor(local / 1e6);
  const d = new Date(second * 1000);
  return {
    date: `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1, 2)}-${pad(d.getUTCDate(), 2)}`,
    clock: `${pad(d.getUTCHours(), 2)}:${pad(d.getUTCMinutes(), 2)}:${pad(d.getUTCSeconds(), 2)}`,
    micro: local - second * 1e6,
  };
}
const when = (us) => { const p = clockParts(us); return `${p.date} ${p.clock}.${pad(p.micro, 6)} ${ZONE.name}`; };
const seconds = (us) => (us / 1e6).toFixed(6) + ' s';
// Ticks at round times for a range of capture times drawn over `pixels`:
// the smallest step of the list that leaves `gap` pixels between labels,
// at multiples of the step in the local zone. Each tick's label shows as
// many decimals as the step needs, and its date where the date changes.
const TICK_STEPS = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1e3, 2e3, 5e3, 1e4, 2e4, 5e4, 1e5, 2e5, 5e5,
  1e6, 2e6, 5e6, 1e7, 15e6, 3e7, 6e7, 12e7, 3e8, 6e8, 9e8, 18e8, 36e8, 72e8, 108e8, 216e8, 432e8, 864e8];
function timeTicks(t0, t1, pixels, gap = 120) {
  const want = (t1 - t0) * gap / Math.max(pixels, 1);
  let step = TICK_STEPS.find((s) => s >= want);
  if (step === undefined) step = Math.ceil(want / 864e8) * 864e8;
  const offset = ZONE.offset_s * 1e6;
  const decimals = step >= 1e6 ? 0 : 6 - Math.floor(Math.log10(step) + 1e-9);
  const ticks = [];
  let lastDate = null;
  for (let t = Math.ceil((t0 + offset) / step) * step - offset; t <= t1; t += step) {
    const p = clockParts(t);
    const label = step >= 864e8 ? p.date : p.clock + (decimals > 0 ? '.' + pad(p.micro, 6).slice(0, decimals) : '');
    ticks.push({ t, label, date: p.date !== lastDate && step < 864e8 ? p.date : '' });
    lastDate = p.date;
  }
  return { step, ticks };
}
// The one time range of the timeline and of every chart over time: a view
// that zooms or moves sets it, and every other view follows.
const timeAxis = {
  t0: 0, t1: 1, views: [], busy: false,
  set(t0, t1, from) {
    if (!(t1 > t0)) return;
    this.t0 = t0; this.t1 = t1;
    if (this.busy) return;
    this.busy = true;
    try { for (const view of this.views) if (view !== from) view(t0, t1); } finally { this.busy = false; }
  },
};
// The data's columns as rows, the form the views read:
//   a message [time_us, lane, kind, name, flags, latency_us, fields],
//   a mark [time_us, lane, what, fields].
const rowsOf = (columns, names) => {
  const n = columns[names[0]].length;
  const rows = new Array(n);
  for (let i = 0; i < n; i++) rows[i] = names.map((c) => columns[c][i]);
  return rows;
};
const msgs = rowsOf(data.messages_kept, ['time_us', 'lane', 'kind', 'name', 'flags', 'latency_us', 'fields']);
const marks = rowsOf(data.marks, ['time_us', 'lane', 'what', 'fields']);
// The measured points: a little-endian double per column each, in base64,
// as rows [time, lane, x, y, z, failed, far, frame, record status].
const pointRows = (function () {
  const text = atob(data.points.f64_base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  const f = new Float64Array(bytes.buffer);
  const n = data.points.columns.length;
  const rows = [];
  for (let i = 0; i + n <= f.length; i += n)
    rows.push([f[i], f[i + 1], f[i + 2], f[i + 3], f[i + 4], (f[i + 5] & 1) ? 1 : 0, (f[i + 5] & 2) ? 1 : 0, f[i + 6], f[i + 7]]);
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
const api = { selected: null, timeTicks };
window.kestoReport = api;

$('source').textContent = data.source;


// A table of any length: sortable by a click on a heading (over all its
// rows), shown a page at a time. A cell is a value, or {text, sort, frame}:
// a frame's cell links to the message of that frame.
function pagedTable(id, head, rows, options = {}) {
  const size = options.page || 50;
  const names = new Set(options.names || [head.length - 1]);
  const box = el('div', { class: 'paged', id: id + '-box' });
  const t = el('table', { id });
  const tr = el('tr');
  head.forEach((h, i) => tr.appendChild(el('th', names.has(i) ? { class: 'name' } : {}, h)));
  t.appendChild(tr);
  const nav = el('div', { class: 'pages hint' });
  box.appendChild(t);
  if (rows.length > size) box.appendChild(nav);
  let page = 0;
  const text = (v) => (v !== null && typeof v === 'object' ? v.text : String(v));
  const sortKey = (v) => (v !== null && typeof v === 'object' ? (v.sort !== undefined ? v.sort : v.text) : v);
  function show() {
    while (t.rows.length > 1) t.deleteRow(1);
    for (const r of rows.slice(page * size, (page + 1) * size)) {
      const row = el('tr');
      r.slice(0, head.length).forEach((v, i) => {
        const td = el('td', names.has(i) ? { class: 'name' } : {});
        if (v !== null && typeof v === 'object' && v.frame) {
          const a = el('a', { href: '#frame=' + v.frame, 'data-frame': v.frame }, text(v));
          td.appendChild(a);
        } else td.textContent = text(v);
        row.appendChild(td);
      });
      if (options.onRow) { row.style.cursor = 'pointer'; row.onclick = (ev) => { if (ev.target.tagName !== 'A') options.onRow(r); }; }
      t.appendChild(row);
    }
    nav.textContent = '';
    const pages = Math.ceil(rows.length / size);
    const go = (label, to) => {
      const b = el('button', to === page || to < 0 || to >= pages ? { disabled: '' } : {}, label);
      b.onclick = () => { page = to; show(); };
      nav.appendChild(b);
    };
    go('\u2039 previous', page - 1);
    nav.appendChild(el('span', {}, ` rows ${page * size + 1} to ${Math.min(rows.length, (page + 1) * size)} of ${rows.length} `));
    go('next \u203a', page + 1);
  }
  t.querySelectorAll('th').forEach((th, col) => {
    th.onclick = () => {
      const up = th.dataset.order !== 'up';
      t.querySelectorAll('th').forEach((h) => delete h.dataset.order);
      th.dataset.order = up ? 'up' : 'down';
      const key = (r) => { const v = sortKey(r[col]); const n = typeof v === 'number' ? v : parseFloat(v); return isNaN(n) || v === '-' ? String(v) : n; };
      rows.sort((a, b) => { const x = key(a), y = key(b); const c = x < y ? -1 : x > y ? 1 : 0; return up ? c : -c; });
      page = 0;
      show();
    };
  });
  show();
  return box;
}
