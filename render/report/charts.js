// ---- Latency ----
function latency() {
  const names = Object.keys(data.latency);
  const box = $('latency-time');
  if (names.length === 0) { box.appendChild(el('p', { class: 'plain' }, 'No command was answered.')); return; }
  // One series per command; x: seconds since 1970, y: milliseconds.
  const points = msgs.filter((m) => m[5] >= 0);
  const xs = Array.from(new Set(points.map((m) => m[0] / 1e6))).sort((a, b) => a - b);
  const index = new Map(xs.map((x, i) => [x, i]));
  const series = names.map(() => new Array(xs.length).fill(null));
  const nameIndex = new Map(names.map((n, i) => [n, i]));
  for (const m of points) {
    const s = nameIndex.get(data.names[m[3]]);
    if (s !== undefined) series[s][index.get(m[0] / 1e6)] = Math.max(m[5] / 1000, 0.001);
  }
  const palette = ['#1f6fd1', '#2a9d3a', '#d18b1f', '#8a5cc7', '#c7375c', '#2aa5a5', '#777'];
  const width = Math.max(box.clientWidth, 600);
  new uPlot({
    width, height: 260, tzDate,
    scales: { y: { distr: 3 } },
    series: [{ label: 'time' }].concat(names.map((n, i) => ({
      label: n, stroke: palette[i % palette.length], paths: () => null,
      points: { show: true, size: 5, fill: palette[i % palette.length] }, spanGaps: false,
    }))),
    axes: [{}, { label: 'ms' }],
  }, [xs].concat(series), box);
  // The distribution: a histogram per command with its median and 99th percentile.
  const dist = $('latency-distribution');
  for (const n of names) {
    const l = data.latency[n];
    const fig = el('div');
    fig.appendChild(el('div', { 'data-latency': n },
      `${n}: ${l.answered} answered, median ${(l.median / 1000).toFixed(3)} ms, p99 ${(l.p99 / 1000).toFixed(3)} ms, max ${(l.max / 1000).toFixed(3)} ms`));
    const c = el('canvas', { class: 'bars', width: 600, height: 120 });
    fig.appendChild(c);
    dist.appendChild(fig);
    const g = c.getContext('2d');
    const most = Math.max(extent(l.bins)[1], 1);
    const bw = 560 / l.bins.length;
    const xLog = (us) => 20 + (Math.log10(Math.max(us, 1)) - l.log_low) / (l.log_high - l.log_low || 1) * 560;
    g.fillStyle = '#1f6fd1';
    l.bins.forEach((b, i) => g.fillRect(20 + i * bw, 100 - b / most * 90, bw - 1, b / most * 90));
    g.font = '10px sans-serif';
    for (const [label, us, colour] of [['median', l.median, '#2a9d3a'], ['p99', l.p99, RED]]) {
      g.fillStyle = colour;
      g.fillRect(xLog(us), 5, 2, 95);
      const x = xLog(us);
      g.fillText(label, x > 540 ? x - 30 : x + 3, 14 + (label === 'p99' ? 12 : 0));
    }
    g.fillStyle = '#333';
    g.fillText((l.min / 1000).toFixed(3) + ' ms', 20, 114);
    g.fillText((l.max / 1000).toFixed(3) + ' ms', 520, 114);
  }
}

// ---- Measurements ----
function measurements() {
  const box = $('results-rate');
  const rate = data.results_per_second;
  if (rate.length === 0) { box.appendChild(el('p', { class: 'plain' }, 'The capture holds no result.')); return; }
  new uPlot({
    width: Math.max(box.clientWidth, 600), height: 200, tzDate,
    series: [{}, { label: 'results per second', stroke: '#8a5cc7', fill: 'rgba(138,92,199,0.15)' }],
  }, [rate.map((r) => r[0]), rate.map((r) => r[1])], box);
}

