#pragma once

#include <QString>
#include <optional>

// Locale-independent number texts. Exact ties round to even, as the controller
// shows them (0.25 -> "0.2", 2.55 -> "2.5"): std::to_chars on the exact double.
QString format_fixed(double value, int decimals);

// Parses the leading number of a display text ("21.5 °C" -> 21.5). ASCII digits,
// an optional sign and one '.' only; leading blanks skipped. Nothing when no number.
std::optional<double> parse_number(const QString &text);

// Whole text must be a number (blanks around allowed).
std::optional<double> parse_number_exact(const QString &text);
