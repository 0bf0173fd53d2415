// Arbitrary group words through the poll tables, then the model's texts and
// the history rings: every value a controller can send must decode.
#include "link/app_configs.h"
#include "link/data_model.h"
#include "link/history_buffer.h"
#include "link/qt_workers.h"

#include <cstdint>
#include <cstddef>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One group per 21 bytes: its connector, then ten little-endian words.
    QHash<int, DvkDriver::GroupValues> groups;
    for (size_t at = 0; at + 21 <= size; at += 21) {
        DvkDriver::GroupValues words{};
        for (int w = 0; w < 10; ++w)
            words[size_t(w)] = quint16(data[at + 1 + size_t(2 * w)] | (data[at + 2 + size_t(2 * w)] << 8));
        groups.insert(data[at] % 16, words);
    }
    const PollUpdate update = decode_poll_groups(CONFIGS_LIST, groups);
    // A small ring, so wrap-around and reads out of range are reached.
    HistoryBuffer ring(size > 0 ? 1 + data[0] % 8 : 1);
    double t = 0;
    for (const auto &item : update.items()) {
        const QString text = DataModel::value_text(item.second);
        ring.append(t, text.size());
        t += 0.8;
    }
    for (int i = -1; i <= ring.size(); ++i)
        (void)ring.at(i);
    return 0;
}
