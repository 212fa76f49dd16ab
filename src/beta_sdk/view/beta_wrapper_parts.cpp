// The study's controls laid over the application for an enrolled tester (see
// BetaWrapperParts in beta_sdk_wrapper.h). The status button and the report page join
// here, each in one line; until they do, the wrapper lays nothing over the application
// and the report action does nothing.

#include "beta_sdk/view/beta_sdk_wrapper.h"

BetaWrapperParts betaWrapperParts() { return BetaWrapperParts{}; }
