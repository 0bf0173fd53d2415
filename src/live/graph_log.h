#pragma once

#include "link/qt_logging.h"

// The "qt_graph" log, written by several files of this folder.
inline const Logger &graph_log() { return get_logger(QStringLiteral("qt_graph")); }
