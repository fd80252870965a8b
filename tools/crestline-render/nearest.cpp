/*
 * Ranks names by how few edits separate them from a typed text. nearestNames scores each name with
 * nameDistance, which lowers the case of both texts and runs editDistance on the whole name and on
 * its words; the lowest score comes first.
 */
#include "nearest.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

// One row stands in for the whole edit table: before row[j] is overwritten it holds the value from
// the row above, row[j - 1] already belongs to this row, and diagonal keeps what row[j - 1] held
// before.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

size_t nameDistance(const std::string& typed, const std::string& name) {
    const std::string a = lowerCase(typed), b = lowerCase(name);
    size_t best = editDistance(a, b);
    for (size_t at = 0; at < b.size();) {
        size_t space = b.find(' ', at);
        if (space == std::string::npos) space = b.size();
        // A one-word name is passed over, having been scored whole. "kik" is 5 edits from "808
        // kick" but 1 from "kick", so 1 + 1 = 2 wins.
        if (space > at && space - at < b.size()) best = std::min(best, editDistance(a, b.substr(at, space - at)) + 1);
        at = space + 1;
    }
    return best;
}

std::vector<std::string> nearestNames(const std::vector<std::string>& names, const std::string& typed, size_t most) {
    std::vector<std::pair<size_t, const std::string*>> ranked;
    for (const std::string& name : names) ranked.push_back({nameDistance(typed, name), &name});
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> nearest;
    for (size_t i = 0; i < ranked.size() && i < most; ++i) nearest.push_back(*ranked[i].second);
    return nearest;
}

std::string quoteChoices(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + ("\"" + names[i] + "\"");
    return text;
}
