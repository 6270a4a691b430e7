// Arguments a bundle may pass by mistake: a number that is no number (NaN) names no track and is no
// volume or rate, and an object where a number or a Boolean belongs is refused before the bridge
// reads any of it.
registerComponent('wavelantern', () => {});
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };
const track = (title) => ({ url: `https://cdn.test/${title}.mp3`, title });
const outcome = async (call) => {
  try {
    return { value: await call() };
  } catch (error) {
    return { code: error.code, message: String(error.message) };
  }
};

(async () => {
  await simulator.settle();
  const M = nativeModules.CuedeckModule;
  for (const t of ['a', 'b', 'c']) simulator.media.describe(`https://cdn.test/${t}.mp3`, { duration: 30 });
  await M.setupPlayer({});
  const titles = async () => (await M.getQueue()).map((t) => t.title).join('');

  // NaN as an index: the same answer as an index out of range, and the queue untouched.
  const indexCases = [
    ['remove([NaN])', () => M.remove([NaN]), 'index_out_of_bounds'],
    ['skip(NaN)', () => M.skip(NaN, -1), 'index_out_of_bounds'],
    ['add(tracks, NaN)', () => M.add([track('x')], NaN), 'index_out_of_bounds'],
    ['move(NaN, 2)', () => M.move(NaN, 2), 'index_out_of_bounds'],
    ['updateMetadataForTrack(NaN)', () => M.updateMetadataForTrack(NaN, { title: 'changed' }), 'index_out_of_bounds'],
    ['getTrack(NaN)', () => M.getTrack(NaN), null],
  ];
  await M.add([track('a'), track('b'), track('c')], -1);
  await M.skip(1, -1);
  for (const [what, call, code] of indexCases) {
    const result = await outcome(call);
    if (code) check(result.code === code, `${what} rejects with ${code}, not ${JSON.stringify(result)}`);
    else check(result.value === null, `${what} answers null, not ${JSON.stringify(result)}`);
    check(await titles() === 'abc', `${what} leaves the queue as it was: ${await titles()}`);
    check(await M.getActiveTrackIndex() === 1, `${what} leaves the active track`);
  }

  // A volume or a rate that is no number leaves the value as it was; any finite number passes.
  await M.setVolume(0.25);
  await M.setRate(1.5);
  for (const bad of [NaN, Infinity, -Infinity, 1e300]) {
    check(await M.setVolume(bad) === null && await M.getVolume() === 0.25, `setVolume(${bad}) keeps 0.25: ${await M.getVolume()}`);
    check(await M.setRate(bad) === null && await M.getRate() === 1.5, `setRate(${bad}) keeps 1.5: ${await M.getRate()}`);
  }
  await M.setVolume(0.5);
  await M.setRate(-2);
  check(await M.getVolume() === 0.5 && await M.getRate() === -2, 'finite numbers pass unchecked');

  // An object where a number or a Boolean belongs is refused without reading it: none of its traps
  // runs, whatever its size.
  const reads = [];
  const spy = new Proxy({ length: 3, 0: 1 }, {
    ownKeys: (target) => { reads.push('ownKeys'); return Reflect.ownKeys(target); },
    get: (target, key) => { reads.push(`get ${String(key)}`); return target[key]; },
    getOwnPropertyDescriptor: (target, key) => { reads.push(`describe ${String(key)}`); return Reflect.getOwnPropertyDescriptor(target, key); },
    getPrototypeOf: (target) => { reads.push('prototype'); return Reflect.getPrototypeOf(target); },
    has: (target, key) => { reads.push(`has ${String(key)}`); return key in target; },
  });
  const wrongTypeCases = [
    ['getTrack', () => M.getTrack(spy), 'must be a number'],
    ['setPlayWhenReady', () => M.setPlayWhenReady(spy), 'must be a boolean'],
    ['skip', () => M.skip(0, spy), 'must be a number'],
    ['getTrack of a large typed array', () => M.getTrack(new Uint8Array(1 << 12)), 'must be a number'],
  ];
  for (const [what, call, text] of wrongTypeCases) {
    reads.length = 0;
    const result = await outcome(call);
    check(result.message?.includes(text), `${what} is refused (${JSON.stringify(result)})`);
    check(reads.length === 0, `${what} read the argument before refusing it: ${reads.slice(0, 5).join(', ')}`);
  }
  // A function still counts as no value where no value is allowed.
  check((await outcome(() => M.getTrack(() => 1))).message?.includes('must be a number'), 'a function is no number');
  simulator.finish(0);
})();
