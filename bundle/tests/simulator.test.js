// The runner's clock and output: timers fire only as the bundle moves the manual clock.
registerComponent('wavelantern', () => {});
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };

(async () => {
  const start = simulator.now();
  const fired = [];
  setTimeout(() => fired.push('after 5 s'), 5000);
  setTimeout(() => fired.push('after 2 s'), 2000);
  await simulator.settle();
  check(fired.length === 0, 'nothing fires while the clock stands still');
  await simulator.advance(3);
  check(fired.join() === 'after 2 s', 'the 2-second timer fired alone');
  await simulator.advance(2);
  check(fired.join() === 'after 2 s,after 5 s', 'timers fire in time order');
  check(Math.abs(simulator.now() - start - 5) < 1e-6, 'now() moved with the clock');
  console.log('simulator: logged line');
  check(simulator.stdout().includes('simulator: logged line\n'), 'stdout() holds what was logged');
  check(simulator.splashVisible(), 'a bundle that never hides the splash leaves it up');
  simulator.finish(0);
})();
