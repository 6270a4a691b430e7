/*
 * Holds the single namespace-scope ModuleRegistration object for the Probe test module.
 */
#include "RuntimeFixture.h"

namespace runtime_test {
const platform::ModuleRegistration<Probe> probeRegistration;
}
