#pragma once

#include "link/qt_logging.h"

// The "qt_params" log, written by several files of this folder.
inline const Logger &params_log() { return get_logger(QStringLiteral("qt_params")); }
