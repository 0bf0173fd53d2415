#pragma once

#include "link/qt_logging.h"

// The "qt_network" log, written by several files of this folder.
inline const Logger &network_log() { return get_logger(QStringLiteral("qt_network")); }
