// Tracks cross the bridge as they are in the bundle, whatever their number, their shape and what
// the bundle has done to the built-in prototypes: each property is read once, a long list and a
// short one convert alike, and what exceeds the bridge's limits is refused, never cut off.
registerComponent('wavelantern', () => {});
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };
const track = (i) => ({ url: `https://cdn.test/t${i}.mp3`, title: `Track ${i}` });
const tracks = (n) => Array.from({ length: n }, (_, i) => track(i));
const hasOwn = (object, key) => Object.getOwnPropertyDescriptor(object, key) !== undefined;

(async () => {
  await simulator.settle();
  const M = nativeModules.CuedeckModule;
  await M.setupPlayer({});
  const queueOf = async (list) => { await M.reset(); await M.add(list, -1); return M.getQueue(); };

  for (const n of [10, 300]) {
    const last = n - 1;
    // A getter that answers plain data the first time and an object with toJSON after.
    let reads = 0;
    let list = tracks(n);
    Object.defineProperty(list[last], 'title', { enumerable: true, get: () => (++reads === 1 ? 'plain' : { toJSON: () => 'smuggled' }) });
    let queue = await queueOf(list);
    check(reads === 1 && queue[last].title === 'plain', `${n}: the getter ran once (${reads}) and its first answer crossed (${queue[last].title})`);

    // A getter that appends to the list being converted.
    reads = 0;
    list = tracks(n);
    Object.defineProperty(list[last], 'title', { enumerable: true, get: () => { reads++; list.push(track(list.length)); return 'grows'; } });
    queue = await queueOf(list);
    check(reads === 1 && queue.length === n, `${n}: the list crossed as long as it was (${queue.length}), the getter ran once (${reads})`);

    // A proxy list whose length grows after it is read.
    let lengthReads = 0;
    const proxy = new Proxy(tracks(n), { get: (target, key) => (key === 'length' ? target.length + lengthReads++ : target[key]) });
    queue = await queueOf(proxy);
    check(queue.length === n && lengthReads === 1, `${n}: the proxy list was queued as long as it first was (${queue.length})`);

    // Own "__proto__" keys, as JSON.parse makes them, come back as keys, with a date beside them.
    list = tracks(n);
    list[last] = JSON.parse(`{"url": "https://cdn.test/p.mp3", "__proto__": {"polluted": true}}`);
    list[last].when = new Date(1000);
    queue = await queueOf(list);
    const back = queue[last];
    check(Object.getPrototypeOf(back) === Object.prototype && hasOwn(back, '__proto__') && back.polluted === undefined &&
          back.__proto__.polluted === true && back.when instanceof Date,
          `${n}: "__proto__" came back as an own key, not as the prototype`);
    const got = await M.getTrack(last);
    check(hasOwn(got, '__proto__') && got.polluted === undefined, `${n}: getTrack keeps the key too`);
  }

  // Setters on Array.prototype and Object.prototype, and replaced built-ins the bridge relied on.
  let setterRuns = 0;
  const patched = [[Array.prototype, 0], [Array.prototype, 1], [Object.prototype, 'url'], [Object.prototype, 'title']];
  for (const [object, key] of patched)
    Object.defineProperty(object, key, { configurable: true, get: () => undefined, set: () => { setterRuns++; } });
  const saved = { stringify: JSON.stringify, push: Array.prototype.push, mapGet: Map.prototype.get, mapSet: Map.prototype.set };
  JSON.stringify = () => '[]';
  Array.prototype.push = () => 0;
  Map.prototype.get = () => undefined;
  Map.prototype.set = function () { return this; };
  const events = [];
  const listener = nativeEvents.addListener('playback-queue-ended', () => events.push('ended'));
  for (const n of [3, 300]) {
    await M.reset();
    await M.add(tracks(n), -1);
    const queue = await M.getQueue();
    check(queue.length === n && queue[n - 1].url === `https://cdn.test/t${n - 1}.mp3` && hasOwn(queue[0], 'url'),
          `${n}: add and getQueue work under patched built-ins (${queue.length})`);
  }
  listener.remove();
  JSON.stringify = saved.stringify;
  Array.prototype.push = saved.push;
  Map.prototype.get = saved.mapGet;
  Map.prototype.set = saved.mapSet;
  for (const [object, key] of patched) delete object[key];
  check(setterRuns === 0, `no setter of the bundle ran (${setterRuns})`);

  // Nesting: 64 levels of arrays and objects cross whole, more are refused with a clear error.
  const nested = (levels) => { let p = { leaf: 1 }; for (let i = 0; i < levels; ++i) p = { in: p }; return p; };
  let deepTrack = { ...track(0), extra: nested(61) };  // the list, the track, 62 more
  let queue = await queueOf([deepTrack]);
  let depth = 0;
  for (let v = queue[0].extra; v.in !== undefined; v = v.in) depth++;
  check(depth === 61, `64 levels crossed whole (${depth})`);
  deepTrack = { ...track(0), extra: nested(62) };
  let refusal = 'accepted';
  try { M.add([deepTrack], -1); } catch (e) { refusal = e.message; }
  check(refusal === 'the value is nested too deeply: more than 64 levels', `65 levels refused: ${refusal}`);

  simulator.finish(0);
})();
