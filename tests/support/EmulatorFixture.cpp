#include "support/EmulatorFixture.h"
