#pragma once

// A fault of the simulated controller as the value of a data row, declared
// once: the test files of a folder share one unit in a unity build.

#include <QMetaType>

#include "sim_controller.h"

Q_DECLARE_METATYPE(SimFault)
