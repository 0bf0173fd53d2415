#pragma once

#include <stdexcept>

// Raised by the blocking refreshes of the schedule and calendar tabs when the
// controller gave nothing while errors are suppressed.
class TimeprogReadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
