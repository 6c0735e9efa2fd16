/*
 * Runs parseCommandLine over a table of argument lists and compares the action and problem text of
 * each returned request with the expected ones. The rows fix how toolkit options, the program's
 * own options and stray words share one command line: what belongs to Qt is set aside with its
 * value, and what is left must be nothing or one known option.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "headless/CommandLine.h"

namespace codbarras {
namespace {

using Action = CommandLineRequest::Action;

struct CommandLineCase {
    // Without the program's own name: the empty list is a start with no arguments, which expects
    // Desktop.
    std::vector<std::string_view> arguments;
    Action action;
    // Empty unless the action is BadUsage.
    std::string problem;
};

// Brackets keep the argument boundaries visible in a failure message: "-style", "Fusion" prints as
// [-style][Fusion], and an empty list as nothing.
std::string joined(const std::vector<std::string_view>& arguments) {
    std::string text;
    for (std::string_view argument : arguments) {
        text += "[" + std::string(argument) + "]";
    }
    return text;
}

// Qt's options keep their values wherever they stand; ours work beside them as alone.
TEST(CommandLine, LeavesTheToolkitsOptionsAndTheirValuesToQt) {
    // Too many leftovers outranks an unknown one: "--bogus offscreen" leaves two and gets "give
    // one option at a time", while "-style Fusion extra" leaves just "extra", which is named. A
    // repeated "--run" also counts as two. An unknown word with a single dash passes as Qt's, but
    // a bare "-" does not.
    const CommandLineCase cases[] = {
        {{}, Action::Desktop, ""},
        {{"--run"}, Action::Run, ""},
        {{"--dry-run"}, Action::DryRun, ""},
        {{"--help"}, Action::Help, ""},
        {{"--version"}, Action::Version, ""},
        {{"-style", "Fusion"}, Action::Desktop, ""},
        {{"-platform", "offscreen"}, Action::Desktop, ""},
        {{"-stylesheet", "shop.qss"}, Action::Desktop, ""},
        {{"-display", ":1"}, Action::Desktop, ""},
        {{"-platformtheme", "gtk3", "-qwindowtitle", "Loja 1"}, Action::Desktop, ""},
        {{"-geometry", "600x400+10+10", "-name", "caixa", "-visual", "0x21"}, Action::Desktop, ""},
        {{"-plugin", "evdevmouse", "-session", "abc_1"}, Action::Desktop, ""},
        {{"-reverse"}, Action::Desktop, ""},
        {{"-style=Fusion"}, Action::Desktop, ""},
        {{"-unknownToUs"}, Action::Desktop, ""},
        {{"-style"}, Action::Desktop, ""},                   // a value missing at the end
        {{"--platform", "offscreen"}, Action::Desktop, ""},  // Qt reads both forms
        {{"--style=Fusion", "--reverse"}, Action::Desktop, ""},
        {{"-platform", "offscreen", "--run"}, Action::Run, ""},
        {{"--dry-run", "-style", "Fusion"}, Action::DryRun, ""},
        {{"-style", "Fusion", "--help", "-platform", "offscreen"}, Action::Help, ""},
        {{"--version", "-display", ":1"}, Action::Version, ""},
        {{"--platform", "offscreen", "--run"}, Action::Run, ""},
        // A value that looks like our option is still the toolkit's.
        {{"-stylesheet", "--run"}, Action::Desktop, ""},
        {{"-style", "Fusion", "extra"}, Action::BadUsage, "unknown option extra"},
        {{"--bogus"}, Action::BadUsage, "unknown option --bogus"},
        {{"--bogus", "offscreen"}, Action::BadUsage, "give one option at a time"},
        {{"Fusion"}, Action::BadUsage, "unknown option Fusion"},
        {{"-"}, Action::BadUsage, "unknown option -"},
        {{"--"}, Action::BadUsage, "unknown option --"},
        {{"--run", "--dry-run"}, Action::BadUsage, "give one option at a time"},
        {{"--run", "-platform", "offscreen", "--run"},
         Action::BadUsage,
         "give one option at a time"},
    };
    for (const CommandLineCase& c : cases) {
        const CommandLineRequest request = parseCommandLine(c.arguments);
        // Compared as integers, so a failure prints the action's number.
        EXPECT_EQ(static_cast<int>(request.action), static_cast<int>(c.action))
            << joined(c.arguments);
        EXPECT_EQ(request.problem, c.problem) << joined(c.arguments);
    }
}

}  // namespace
}  // namespace codbarras
