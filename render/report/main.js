performance.mark('kesto-data');
for (const [name, view] of [['overview', overview], ['latency', latency], ['measurements', measurements],
  ['points', points], ['tables', tables], ['thinning', thinning]]) {
  view();
  performance.mark('kesto-' + name);
}
api.ready = true;
