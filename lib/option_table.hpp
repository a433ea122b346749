// A program's options as one table: each option's long name, short form, value, the parser
// that converts its value once, and its help text. korval-rank and korval-derive read their
// command lines and write their help from their tables. (KORVAL's own command line, with its
// warnings and abbreviations, is read by command_line.cpp.)
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace korval {

/// One entry of a table: an option, or a piece of help text alone (a heading, a paragraph, a
/// line about the operands), copied into the help as it is.
template <class Settings>
struct OptionEntry {
    char short_name = 0;           // 0: no short form
    std::string_view long_name{};  // without its "--"; empty for a piece of text alone
    std::string_view value_name{}; // shown in the help ("FILE"); empty for an option without a value
    // Takes the value given (empty for an option without one): converts it once into the
    // settings, or fails with why it is refused. `option` is the long form, "--name".
    void (*take)(Settings& settings, std::string_view option, const std::string& value) = nullptr;
    std::string_view help{};       // beside the names; the lines after the first go under it
    bool ends_command_line = false;  // the rest of the command line is left unread

    bool is_option() const { return !long_name.empty(); }
    bool takes_value() const { return !value_name.empty(); }
};

/// The value parser of an option whose value is kept as given (or as the member's type reads
/// it: a TypedNumber keeps the text and its value).
template <auto member, class Settings>
void store_value(Settings& settings, std::string_view, const std::string& value) {
    settings.*member = value;
}

/// The "parser" of an option without a value: it sets its member.
template <auto member, auto to, class Settings>
void set_flag(Settings& settings, std::string_view, const std::string&) {
    settings.*member = to;
}

/// A command line that a table cannot read, told to the program, which words it.
struct CommandLineFault {
    enum class Kind {
        unknown_option,   // no option of that name
        flags_joined,     // "-zb": a short option without a value, followed by more
        value_not_taken,  // "--zscore=yes"
        value_missing,    // a last option that needs a value
    };
    Kind kind;
    std::string argument;        // the argument as given
    std::string name;            // the option as given, without a value joined to it
    std::string_view long_name;  // the option's long name, when known
};

/// How the help text sets out its options: the column where the help of each option starts,
/// and the indent of an option without a short form (one with a short form starts "  -x, ").
struct HelpLayout {
    std::size_t column;
    std::string_view long_only_indent;
};

/// A program's table, and what the program says about the rest of its command line.
template <class Settings>
struct OptionTable {
    std::span<const OptionEntry<Settings>> entries;
    // An argument that is no option: a model path, or a refusal.
    void (*operand)(Settings& settings, const std::string& argument);
    // The words that refuse a command line the table cannot read ("unknown option --x").
    std::string (*refusal)(const CommandLineFault& fault);
    HelpLayout layout;
    bool double_dash_ends_options = true;  // after "--", every argument is an operand
};

namespace option_detail {
template <class Settings>
const OptionEntry<Settings>* find_long(const OptionTable<Settings>& table, std::string_view name) {
    for (const OptionEntry<Settings>& entry : table.entries)
        if (entry.is_option() && entry.long_name == name) return &entry;
    return nullptr;
}

template <class Settings>
const OptionEntry<Settings>* find_short(const OptionTable<Settings>& table, char name) {
    for (const OptionEntry<Settings>& entry : table.entries)
        if (entry.is_option() && entry.short_name != 0 && entry.short_name == name) return &entry;
    return nullptr;
}

[[noreturn]] inline void refuse(std::string (*refusal)(const CommandLineFault&), CommandLineFault fault) {
    fail("Error: " + refusal(fault) + "\n");
}
}  // namespace option_detail

/// Reads the arguments (without the program name) into `settings`, from left to right: a long
/// option as "--name VALUE" or "--name=VALUE", a short one as "-x VALUE" or "-xVALUE", the
/// value taken as it is even when it begins with '-'; an argument that is not an option ("-"
/// among them) goes to the table's `operand`. Fails with "Error: " and the table's words for
/// a command line it cannot read, or with an option's own refusal of its value.
template <class Settings>
void read_command_line(const OptionTable<Settings>& table, const std::vector<std::string>& args, Settings& settings) {
    using option_detail::refuse;
    using Kind = CommandLineFault::Kind;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            table.operand(settings, arg);
            continue;
        }
        if (arg == "--" && table.double_dash_ends_options) {
            options_ended = true;
            continue;
        }
        const OptionEntry<Settings>* option = nullptr;
        std::string name;
        std::optional<std::string> value;
        if (arg.starts_with("--")) {
            const std::size_t equals = arg.find('=');
            name = arg.substr(0, equals);
            option = option_detail::find_long(table, std::string_view(name).substr(2));
            if (option == nullptr) refuse(table.refusal, {Kind::unknown_option, arg, name, {}});
            if (equals != std::string::npos) {
                if (!option->takes_value()) refuse(table.refusal, {Kind::value_not_taken, arg, name, option->long_name});
                value = arg.substr(equals + 1);
            }
        } else {
            name = arg.substr(0, 2);
            option = option_detail::find_short(table, arg[1]);
            if (option == nullptr) refuse(table.refusal, {Kind::unknown_option, arg, name, {}});
            if (arg.size() > 2) {
                if (!option->takes_value()) refuse(table.refusal, {Kind::flags_joined, arg, name, option->long_name});
                value = arg.substr(2);
            }
        }
        if (option->takes_value() && !value) {
            if (i + 1 >= args.size()) refuse(table.refusal, {Kind::value_missing, arg, name, option->long_name});
            value = args[++i];
        }
        if (option->take != nullptr)
            option->take(settings, "--" + std::string(option->long_name), value.value_or(std::string()));
        if (option->ends_command_line) return;
    }
}

/// The help text: the pieces of text as they are, and each option as a line "  -x, --name
/// VALUE" (or the long form alone, indented as the layout says) with its help from the
/// layout's column, further lines of its help under the first.
template <class Settings>
std::string help_text(const OptionTable<Settings>& table) {
    std::string text;
    const std::string margin(table.layout.column, ' ');
    for (const OptionEntry<Settings>& entry : table.entries) {
        if (!entry.is_option()) {
            text += entry.help;
            continue;
        }
        std::string names = entry.short_name != 0 ? std::string("  -") + entry.short_name + ", "
                                                  : std::string(table.layout.long_only_indent);
        names += "--";
        names += entry.long_name;
        if (entry.takes_value()) {
            names += ' ';
            names += entry.value_name;
        }
        text += names;
        text.append(names.size() < table.layout.column ? table.layout.column - names.size() : 1, ' ');
        std::string_view help = entry.help;
        for (std::size_t end = help.find('\n'); end != std::string_view::npos; end = help.find('\n')) {
            text += help.substr(0, end + 1);
            text += margin;
            help.remove_prefix(end + 1);
        }
        text += help;
        text += '\n';
    }
    return text;
}

}  // namespace korval
