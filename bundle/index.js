// The application's JavaScript, shipped in the package as main.jsbundle. For now it shows its root
// component, takes the splash screen away and logs the links that open the application.
const ROOT_COMPONENT = 'wavelantern';

nativeEvents.addListener('url', ({ url }) => {
  console.log(`wavelantern: opened ${url}`);
});

registerComponent(ROOT_COMPONENT, ({ rootTag }) => {
  console.log(`wavelantern: root component running (root tag ${rootTag})`);
  nativeModules.SplashCover.hide().catch((error) => {
    console.error(`wavelantern: could not hide the splash screen: ${error.message}`);
  });
});
