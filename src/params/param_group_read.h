#pragma once

// A whole-table read of a controller's parameters by groups, paced for
// callers that must leave the controller room between requests.

#include "link/app_configs.h"

#include <QList>

#include <chrono>
#include <optional>

class DvkDriver;

// The raw word of one table row, as its group read gave it.
struct ParamRowWord
{
    const ParamRow *row = nullptr;  // points into the table the read was given
    quint16 raw = 0;
};

// Asks every group of the table once, in ascending order, pausing `pause`
// after each request. The words of the rows whose group answered, in table
// order; nothing when two groups in a row stayed silent (the read stops
// there) or when no group answered at all. Blocking; never throws for a
// silent link.
std::optional<QList<ParamRowWord>> read_param_words_paced(const DvkDriver &dvk, const ParamTable &param_config,
                                                          double timeout, std::chrono::milliseconds pause);
