// The comparison page: the differences as --compare prints them, and the
// two sessions one above the other, each drawn on the seconds since its own
// first frame, on the same time and latency scales, so that the same moment
// of the two runs stands at the same place.
(function () {
  'use strict';
  const data = JSON.parse(document.getElementById('kesto-data').textContent);
  const $ = (id) => document.getElementById(id);
  const el = (tag, attrs, text) => {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const api = { charts: {} };
  window.kestoCompare = api;

  $('files').textContent = `A: ${data.a.name}    B: ${data.b.name}`;
  const summary = $('differences-summary');
  summary.appendChild(data.differences === 0
    ? el('span', { class: 'same' }, 'Nothing differs beyond the threshold.')
    : el('span', { class: 'differ' }, `${data.differences} difference${data.differences === 1 ? '' : 's'} beyond the threshold.`));
  $('differences-text').textContent = data.text;

  // The common scales: the longer of the two spans, the largest latency.
  const seconds = Math.max(data.a.per_second.length, data.b.per_second.length, 1);
  const slowest = Math.max(1, ...[data.a, data.b].flatMap((s) => s.latency.map((p) => p[1])));
  const KINDS = [['commands', '#1f6fd1'], ['answers', '#2a9d3a'], ['results', '#8a5cc7'],
    ['failures and unanswered', '#d0312d']];

  function session(which, s) {
    const box = $('session-' + which);
    box.appendChild(el('h3', {}, `${which.toUpperCase()}: ${s.name}`));
    box.appendChild(el('div', { class: 'hint' }, `first frame ${s.first_frame}` +
      (s.beyond > 0 ? `; ${s.beyond} messages more than a day after it are not drawn` : '')));
    const width = Math.max(box.clientWidth, 600);
    const xs = Array.from({ length: seconds }, (_, i) => i);
    const counts = KINDS.map((_, k) => xs.map((i) => (i < s.per_second.length ? s.per_second[i][k] : 0)));
    const rate = el('div', { 'data-chart': which + '-rate' });
    box.appendChild(el('div', { class: 'hint' }, 'messages per second'));
    box.appendChild(rate);
    const rateChart = new uPlot({
      width, height: 180,
      scales: { x: { time: false, range: [0, seconds] } },
      series: [{ label: 's' }].concat(KINDS.map(([label, colour]) => ({ label, stroke: colour }))),
      axes: [{ label: 'seconds since the first frame' }, {}],
    }, [xs].concat(counts), rate);
    const lat = el('div', { 'data-chart': which + '-latency' });
    box.appendChild(el('div', { class: 'hint' }, `latency of the answered commands, ms (${s.latency_seen} answered` +
      (s.latency.length < s.latency_seen ? `, ${s.latency.length} drawn` : '') + ')'));
    box.appendChild(lat);
    const px = s.latency.map((p) => p[0]);
    const py = s.latency.map((p) => p[1]);
    const latencyChart = new uPlot({
      width, height: 180,
      scales: { x: { time: false, range: [0, seconds] }, y: { range: [0, slowest * 1.05] } },
      series: [{ label: 's' }, { label: 'ms', stroke: '#d18b1f', paths: () => null,
        points: { show: true, size: 5, fill: '#d18b1f' } }],
      axes: [{ label: 'seconds since the first frame' }, { label: 'ms' }],
    }, [px, py], lat);
    api.charts[which] = { rate: rateChart, latency: latencyChart };
  }
  session('a', data.a);
  session('b', data.b);
  api.data = data;
  api.ready = true;
}());
