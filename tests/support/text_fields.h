/*
 * Small text helpers the tests share: a line cut at its tabs, and bytes
 * written as lower-case hex digits (how the stand-in service keeps what it
 * stored, and how a known-answer test writes a file's bytes).
 */
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace testtext
{

/* The line's fields between tabs (an empty line: none). */
inline std::vector<std::string> splitTabs(const std::string &line)
{
    std::vector<std::string> cells;
    std::istringstream in(line);
    std::string cell;
    while (std::getline(in, cell, '\t'))
        cells.push_back(cell);
    return cells;
}

/* Each byte as two lower-case hex digits. */
inline std::string hexOf(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace testtext
