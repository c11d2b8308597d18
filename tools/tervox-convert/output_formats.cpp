/*
 * Keeps the rows of the output formats sorted by place, finds one by name or by a path's
 * extension, and builds the lists and help texts from them. Each registration adds its row through
 * the one shared table, and the queries walk that table in order, so their texts list formats
 * alike. Lookups return pointers into the vector, which a later insertion could invalidate.
 */
#include "output_formats.h"

#include "base/utf8_path.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace tervox_convert {

namespace {

// Filled before main by the registrations, read only after.
std::vector<output_format>& table()
{
    // Built on the first call, so registrations in other source files can use it whatever order
    // their initialisers run in.
    static std::vector<output_format> formats;
    return formats;
}

std::string lower_case(std::string text)
{
    // Taken as unsigned char because std::tolower is undefined for the negative values that bytes
    // of UTF-8 text can have as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::vector<std::string> words_of(const char* text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

} // namespace

format_registration::format_registration(const output_format& format)
{
    std::vector<output_format>& formats = table();
    for (const output_format& f : formats)
        if (std::string_view(f.name) == format.name || f.place == format.place) {
            std::fprintf(stderr, "tervox-convert: the output formats %s and %s share a name or a place\n", f.name,
                         format.name);
            // A registration at namespace scope runs before main, where no handler could catch an
            // exception.
            std::abort();
        }
    // Goes before the first row with a higher place, or at the end if there is none: 50 lands
    // between 40 and 70.
    const auto at =
        std::find_if(formats.begin(), formats.end(), [&](const output_format& f) { return f.place > format.place; });
    formats.insert(at, format);
}

const std::vector<output_format>& output_formats() { return table(); }

const output_format* format_named(std::string_view name)
{
    for (const output_format& f : output_formats())
        if (name == f.name) return &f;
    return nullptr;
}

const output_format* format_of_extension(const std::string& path)
{
    // The longest extension that the name ends in: ".copc.laz" before ".laz".
    const std::string name = lower_case(tessel::utf8_text(tessel::utf8_path_or_empty(path).filename()));
    const output_format* found = nullptr;
    std::size_t found_length = 0;
    // The name must be longer than the extension, so a file called just ".laz" matches nothing. On
    // equal lengths the earlier row stays. A format with an empty extension string yields no words
    // and can be chosen by name only.
    for (const output_format& f : output_formats())
        for (const std::string& word : words_of(f.extensions))
            if (name.size() > word.size() && word.size() > found_length &&
                name.compare(name.size() - word.size(), word.size(), word) == 0) {
                found = &f;
                found_length = word.size();
            }
    return found;
}

std::string format_names()
{
    std::string names;
    for (const output_format& f : output_formats()) names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

std::string format_extensions()
{
    std::string extensions;
    for (const output_format& f : output_formats())
        for (const std::string& word : words_of(f.extensions)) extensions += (extensions.empty() ? "" : ", ") + word;
    return extensions;
}

std::string format_help()
{
    std::string help;
    for (const output_format& f : output_formats()) {
        std::string name = "  " + std::string(f.name);
        // Pads the first column to 13 characters, two of them the indent; a name of more than 11
        // would be cut.
        name.resize(13, ' ');
        std::istringstream lines(f.help);
        // After the first line the name gives way to 13 blanks, which lines up the rest of the
        // help under it.
        for (std::string line; std::getline(lines, line); name.assign(13, ' ')) help += name + line + "\n";
    }
    return help;
}

std::string job_column_help()
{
    // The places in the order the rows first name them, each with its formats.
    std::vector<std::pair<std::string, std::string>> places;
    // Rows with the same job text share an entry: pcd and pcd-ascii give "a last field "job" (pcd,
    // pcd-ascii)". Formats without a job column are left out.
    for (const output_format& f : output_formats()) {
        if (!f.has_job_column()) continue;
        const auto known =
            std::find_if(places.begin(), places.end(), [&](const auto& p) { return p.first == f.job_column; });
        if (known == places.end())
            places.emplace_back(f.job_column, f.name);
        else
            known->second += ", " + std::string(f.name);
    }
    std::string help;
    for (const auto& [where, names] : places) help += (help.empty() ? "" : ", ") + where + " (" + names + ")";
    return help;
}

std::string format_list()
{
    std::string list;
    for (const output_format& f : output_formats()) {
        std::string extensions;
        for (const std::string& word : words_of(f.extensions)) extensions += (extensions.empty() ? "" : " ") + word;
        // All three tabs are written even around empty fields, so the columns keep their
        // positions: pcd-ascii has two tabs in a row after its name. The null job text of a
        // one-job format is replaced before it reaches the string.
        list += std::string(f.name) + "\t" + extensions + "\t" + (f.has_job_column() ? "jobs" : "one-job") + "\t" +
                (f.has_job_column() ? f.job_column : "") + "\n";
    }
    return list;
}

} // namespace tervox_convert
