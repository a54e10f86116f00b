// ---- Charts over time (latency, results per second) and the latency
// distribution ----
api.charts = {};

// A uPlot chart on the page's one time axis: its plot begins and ends where
// the timeline's time does, its ticks are the timeline's, zooming it (drag)
// zooms every view, a double click shows the whole capture.
function timeChart(box, height, series, columns, y) {
  const g = timeline.geometry();
  const boxLeft = box.getBoundingClientRect().left;
  const ySize = Math.max(40, Math.round(g.left + g.start - boxLeft));
  const width = ySize + Math.round(g.width) + 10;
  const labels = new Map();
  let chart = null;
  const follow = (a, b) => { if (chart) chart.setScale('x', { min: a / 1e6, max: b / 1e6 }); };
  chart = new uPlot({
    width, height, padding: [12, 10, 0, 0],
    scales: { x: { time: false, range: (u, min, max) => [min, max] }, y: y.scale || {} },
    axes: [
      {
        size: 44,
        splits: (u, i, min, max) => {
          labels.clear();
          return timeTicks(min * 1e6, max * 1e6, u.bbox.width / devicePixelRatio).ticks.map((t) => {
            labels.set(t.t / 1e6, t.date ? `${t.label}\n${t.date}` : t.label);
            return t.t / 1e6;
          });
        },
        values: (u, splits) => splits.map((s) => labels.get(s) || ''),
      },
      // The axis's label takes labelSize of its width, its values the rest.
      { size: ySize - 20, labelSize: 20, label: y.label, values: y.values },
    ],
    series: [{ label: 'time', value: (u, v) => (v == null ? '' : when(v * 1e6)) }].concat(series),
    cursor: {
      drag: { x: true, y: false, setScale: true },
      bind: { dblclick: () => () => { timeline.full(); return null; } },
    },
    hooks: {
      setScale: [(u, key) => {
        if (key === 'x' && u.scales.x.min != null) timeAxis.set(u.scales.x.min * 1e6, u.scales.x.max * 1e6, follow);
      }],
    },
  }, columns, box);
  timeAxis.views.push(follow);
  timeAxis.busy = true;
  try { follow(timeAxis.t0, timeAxis.t1); } finally { timeAxis.busy = false; }
  return chart;
}

// ---- Latency ----
function latency() {
  const names = Object.keys(data.latency);
  const box = $('latency-time');
  if (names.length === 0) { box.appendChild(el('p', { class: 'plain' }, 'No command was answered.')); return; }
  // One series per server, coloured as its lanes are; x: seconds since
  // 1970, y: milliseconds.
  const points = msgs.filter((m) => m[5] >= 0);
  const xs = Array.from(new Set(points.map((m) => m[0] / 1e6))).sort((a, b) => a - b);
  const index = new Map(xs.map((x, i) => [x, i]));
  const servers = [...new Set(points.map((m) => data.lanes[m[1]].server))].sort();
  const series = servers.map(() => new Array(xs.length).fill(null));
  for (const m of points) series[servers.indexOf(data.lanes[m[1]].server)][index.get(m[0] / 1e6)] = Math.max(m[5] / 1000, 0.001);
  api.charts.latency = timeChart(box, 260, servers.map((s) => ({
    label: `server ${s}`, stroke: api.serverColour(s), paths: () => null,
    points: { show: true, size: 5, fill: api.serverColour(s) }, spanGaps: false,
    value: (u, v) => (v == null ? '' : v.toFixed(3) + ' ms'),
  })), [xs].concat(series), { label: 'ms', scale: { distr: 3 } });
  distribution(names);
}

// The distribution of every command in one chart: a line per command over
// logarithmic bins of the latency, its median and 99th percentile marked
// below the axis; the figures stand in the key, where no label covers another.
function distribution(names) {
  const dist = $('latency-distribution');
  const c = el('canvas', { class: 'bars', id: 'latency-distribution-chart', width: 900, height: 260 });
  dist.appendChild(c);
  const keyBox = el('div', { class: 'legend', id: 'latency-key' });
  dist.appendChild(keyBox);
  const g = c.getContext('2d');
  const L = 60, R = 50, T = 10, B = 40 + 12 * Math.min(names.length, 8);
  c.height = 200 + B;
  const H = c.height - T - B, W = c.width - L - R;
  const low = Math.floor(Math.min(...names.map((n) => data.latency[n].log_low)));
  const high = Math.ceil(Math.max(...names.map((n) => data.latency[n].log_high)) + 1e-9);
  const span = Math.max(high - low, 1);
  const xLog = (lg) => L + (lg - low) / span * W;
  // Shares of each command's answers per bin, so that a command of few
  // answers reads as well as one of many.
  let most = 0;
  const shares = names.map((n) => {
    const l = data.latency[n];
    const s = l.bins.map((b) => b / l.answered);
    for (const v of s) most = Math.max(most, v);
    return s;
  });
  g.strokeStyle = '#ccc'; g.fillStyle = '#555'; g.font = '11px sans-serif';
  for (let d = low; d <= high; d++) {
    const x = xLog(d);
    g.fillRect(x, T, 1, H);
    const ms = 10 ** d / 1000;
    g.fillText(ms >= 1 ? `${ms} ms` : `${ms.toPrecision(1)} ms`, x - 12, T + H + 14);
  }
  g.save(); g.translate(12, T + H / 2); g.rotate(-Math.PI / 2); g.fillText('share of the command\'s answers', -80, 0); g.restore();
  names.forEach((n, i) => {
    const l = data.latency[n];
    const colour = PALETTE[i % PALETTE.length];
    g.strokeStyle = colour; g.fillStyle = colour; g.lineWidth = 2;
    if (i >= PALETTE.length) g.setLineDash([5, 3]);
    g.beginPath();
    const width = (l.log_high - l.log_low) / l.bins.length;
    shares[i].forEach((v, b) => {
      // A bin at least 3 pixels wide: a command of one latency is a bar, not a hair.
      let x0 = xLog(l.log_low + b * width), x1 = xLog(l.log_low + (b + 1) * width);
      if (x1 - x0 < 3) { const mid = (x0 + x1) / 2; x0 = mid - 1.5; x1 = mid + 1.5; }
      const y = T + H - v / most * H;
      if (b === 0) g.moveTo(x0, T + H);
      g.lineTo(x0, y); g.lineTo(x1, y);
      if (b === l.bins.length - 1) g.lineTo(x1, T + H);
    });
    g.stroke(); g.setLineDash([]); g.lineWidth = 1;
    // Median (a triangle) and p99 (a bar) on a row of the command's own.
    const row = T + H + 22 + 12 * (i % 8);
    const xm = xLog(Math.log10(Math.max(l.median, 1))), xp = xLog(Math.log10(Math.max(l.p99, 1)));
    g.fillRect(Math.min(xm, xp), row - 1, Math.abs(xp - xm), 2);
    g.beginPath(); g.moveTo(xm, row - 5); g.lineTo(xm - 4, row + 3); g.lineTo(xm + 4, row + 3); g.fill();
    g.fillRect(xp - 1, row - 5, 2, 10);
    const item = el('span', { 'data-latency': n },
      `${n}: ${l.answered} answered, median ${(l.median / 1000).toFixed(3)} ms, p99 ${(l.p99 / 1000).toFixed(3)} ms, max ${(l.max / 1000).toFixed(3)} ms`);
    item.insertBefore(el('i', { class: 'key-line', style: `background:${colour}` }), item.firstChild);
    keyBox.appendChild(item);
  });
  keyBox.appendChild(el('span', {}, 'Below the axis, per command: \u25b2 median, | 99th percentile.'));
}

// ---- Measurements ----
// Results per second over the capture's every second: a second without a
// result is a zero, drawn as one. Over a very long capture the seconds are
// taken together (the mean per second over each bin).
function measurements() {
  const box = $('results-rate');
  const rate = data.results_per_second.second.map((second, i) => [second, data.results_per_second.results[i]]);
  if (rate.length === 0) { box.appendChild(el('p', { class: 'plain' }, 'The capture holds no result.')); return; }
  const first = Math.floor(Math.min(data.first_us, rate[0][0] * 1e6) / 1e6);
  const last = Math.floor(Math.max(data.last_us, rate[rate.length - 1][0] * 1e6) / 1e6);
  const bin = Math.max(1, Math.ceil((last - first + 1) / 100000));
  const n = Math.floor((last - first) / bin) + 1;
  const xs = new Array(n), ys = new Array(n).fill(0);
  for (let i = 0; i < n; i++) xs[i] = first + i * bin;
  for (const [second, count] of rate) ys[Math.floor((second - first) / bin)] += count / bin;
  // The step ends at the end of the last bin.
  xs.push(first + n * bin); ys.push(ys[n - 1]);
  api.charts.rate = { xs, ys, bin };
  if (bin > 1) box.appendChild(el('p', { class: 'hint' }, `The mean over each ${bin} seconds.`));
  api.charts.rateChart = timeChart(box, 200, [{
    label: 'results per second', stroke: '#8a5cc7', fill: 'rgba(138,92,199,0.15)',
    paths: uPlot.paths.stepped({ align: 1 }), points: { show: false },
    value: (u, v) => (v == null ? '' : String(Math.round(v * 1000) / 1000)),
  }], [xs, ys], { label: 'results per second', scale: { range: (u, min, max) => [0, Math.max(max, 1) * 1.1] } });
}
