// bundle-runner: after-app-bundle
// The application's own bundle: it runs the root component, takes the splash screen away and
// logs every link that opens the application, as the phone delivers them.
const check = (condition, what) => { if (!condition) throw new Error(`failed: ${what}`); };

(async () => {
  await simulator.settle();
  check(simulator.stdout().includes('wavelantern: root component running'), 'the root component ran');
  check(!simulator.splashVisible(), 'the bundle hid the splash screen');

  check(await simulator.openURL('wavelantern://episode/42?t=90') === true, 'an opened URL is accepted');
  check(await simulator.continueUserActivity({
    activityType: 'NSUserActivityTypeBrowsingWeb',
    webpageURL: 'https://wavelantern.example/e/42',
  }) === true, 'a web page activity is accepted');
  check(await simulator.continueUserActivity({
    activityType: 'com.wavelantern.handoff',
    webpageURL: 'https://wavelantern.example/not-a-link',
  }) === false, 'another activity is declined');
  await simulator.settle();

  const out = simulator.stdout();
  check(out.includes('wavelantern: opened wavelantern://episode/42?t=90\n'), 'the opened URL reached the bundle');
  check(out.includes('wavelantern: opened https://wavelantern.example/e/42\n'), 'the web page reached the bundle');
  check(!out.includes('not-a-link'), 'the declined activity did not');
  simulator.finish(0);
})();
