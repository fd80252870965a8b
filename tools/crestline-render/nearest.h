// The names a mistyped word was probably meant to be: options, programs and
// sample labels are all offered the same way.
#pragma once

#include <string>
#include <vector>

std::string lowerCase(std::string text);

// How far the typed text is from a name, ignoring case: the edit distance to
// the whole name, or one more than to its closest word ("kik" is near
// "808 Kick").
size_t nameDistance(const std::string& typed, const std::string& name);

// At most `most` of the names, nearest first (ties in the given order).
std::vector<std::string> nearestNames(const std::vector<std::string>& names, const std::string& typed, size_t most);

// "\"a\", \"b\" or \"c\"".
std::string quoteChoices(const std::vector<std::string>& names);
