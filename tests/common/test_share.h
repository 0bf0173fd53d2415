// One share of a test class's functions, so that CTest can run a long class
// as several processes side by side ("k/n": every n-th function from the
// k-th, in the order the class declares them).
#pragma once

#include <QByteArrayList>
#include <QMetaMethod>
#include <QMetaObject>

#include <optional>
#include <utility>

namespace test_share {

// (k, n) from a text "k/n" with 1 <= k <= n; nothing for anything else.
inline std::optional<std::pair<int, int>> parse(const QByteArray &text)
{
    const QByteArrayList parts = text.split('/');
    if (parts.size() != 2)
        return std::nullopt;
    bool k_ok = false, n_ok = false;
    const int k = parts[0].toInt(&k_ok), n = parts[1].toInt(&n_ok);
    if (!k_ok || !n_ok || n < 1 || k < 1 || k > n)
        return std::nullopt;
    return std::pair{k, n};
}

// The test functions of `meta` (its private slots but the _data and set-up
// ones), less `left_out`.
inline QByteArrayList functions(const QMetaObject *meta, const QByteArrayList &left_out = {})
{
    QByteArrayList names;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        const QByteArray name = m.name();
        if (m.methodType() != QMetaMethod::Slot || m.access() != QMetaMethod::Private || name.endsWith("_data")
            || name == "initTestCase" || name == "cleanupTestCase" || name == "init" || name == "cleanup"
            || left_out.contains(name))
            continue;
        names.append(name);
    }
    return names;
}

inline QByteArrayList pick(const QByteArrayList &names, int k, int n)
{
    QByteArrayList share;
    for (qsizetype i = k - 1; i < names.size(); i += n)
        share.append(names[i]);
    return share;
}

}  // namespace test_share
