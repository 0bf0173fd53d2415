#pragma once

// Reading numbers out of the model's display texts for the live views.

#include <QString>

#include <optional>

// The first number found anywhere in a text: an optional sign, ASCII digits,
// optionally a point or a comma and more digits. A comma reads as the point.
struct NumberMatch
{
    double value = 0.0;
    int start = 0;  // index of its first character (the sign when there is one)
    int length = 0;
};
std::optional<NumberMatch> first_number_match(const QString &text);
std::optional<double> first_number(const QString &text);
