/*
 * Turns the words of a command line into a typed request, or into a sentence saying what is wrong
 * with them. Each parser starts from a default request and a set of option rules whose callbacks
 * write into it by reference, then runs SplitArguments and ExpectNames. Options therefore land in
 * the request while the words are being split, and names are copied in only after their number has
 * been checked. A problem travels as the string alternative of Parsed and passes through the later
 * step untouched.
 */
#include "cli/arguments.h"

#include <algorithm>
#include <functional>

namespace velkora::cli {
namespace {

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// What a command takes besides its names: switches, and options with a value
// ("--format=zst" or "--format zst").
struct OptionRules {
  // Gets the whole argument and returns whether it took it; false makes the argument an unknown
  // option.
  std::function<bool(const std::string& option)> takeSwitch;
  std::vector<std::string> valued = {};
  // Called only for options listed in valued, so rules made of switches alone can leave it empty.
  std::function<void(const std::string& option, const std::string& value)> takeValue = {};

  bool Valued(const std::string& option) const {
    return std::find(valued.begin(), valued.end(), option) != valued.end();
  }
};

// Hands each option to the rules; the names come back in order. "-" alone is
// a name (standard input or output).
Parsed<std::vector<std::string>> SplitArguments(const std::vector<std::string>& arguments, const OptionRules& rules) {
  std::vector<std::string> names;
  bool optionsEnded = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      const size_t equals = argument.find('=');
      // Only the first equals sign splits, so --map=a=b has the value a=b; without one, substr
      // takes the whole argument.
      const std::string option = argument.substr(0, equals);
      if (rules.Valued(option)) {
        if (equals == std::string::npos && i + 1 >= arguments.size()) return option + " needs a value";
        // The increment consumes the next word whatever it looks like: --map --yes makes --yes the
        // path and sets no switch.
        rules.takeValue(option, equals != std::string::npos ? argument.substr(equals + 1) : arguments[++i]);
      } else if (!rules.takeSwitch(argument)) {
        // Switches are compared with any "=value" still attached, so --yes=1 ends here too.
        return "unknown option " + argument;
      }
    } else {
      names.push_back(argument);
    }
  }
  return names;
}

// The names, or what is wrong with their number.
Parsed<std::vector<std::string>> ExpectNames(Parsed<std::vector<std::string>> split,
                                             const std::vector<std::string>& wanted) {
  const auto* names = std::get_if<std::vector<std::string>>(&split);
  if (!names) return split;
  if (names->size() < wanted.size()) {
    // Names fill the wanted places from the left, so the last ones are missing: for a copy, one
    // name gives "TARGET is missing", none gives "SOURCE and TARGET are missing".
    std::string missing;
    for (size_t i = names->size(); i < wanted.size(); ++i) missing += (missing.empty() ? "" : " and ") + wanted[i];
    return missing + (wanted.size() - names->size() == 1 ? " is missing" : " are missing");
  }
  if (names->size() > wanted.size()) {
    std::string expected;
    for (const std::string& name : wanted) expected += (expected.empty() ? "one " : " and one ") + name;
    return expected + " expected, not " + std::to_string(names->size()) + " names";
  }
  return split;
}

// A count of 0 to 1000 in decimal digits; anything else is a usage problem.
void TakeCount(const std::string& value, int& count, std::string& problem) {
  constexpr int kMostRetries = 1000;
  long long parsed = 0;
  // At most four digits keep parsed at 9999 or below, far from overflow; 0005 counts as 5, but
  // 00005 is refused.
  bool digits = !value.empty() && value.size() <= 4;
  for (const char c : value) {
    // Once false, this stays false, so a single bad character, such as the sign in +5, rejects the
    // whole value.
    digits = digits && c >= '0' && c <= '9';
    if (digits) parsed = parsed * 10 + (c - '0');
  }
  if (!digits || parsed > kMostRetries) {
    problem = "--retries takes a number from 0 to " + std::to_string(kMostRetries) + ", not " + value;
    return;
  }
  count = static_cast<int>(parsed);
}

}  // namespace

Parsed<CopyRequest> ParseCopyArguments(const std::vector<std::string>& arguments) {
  CopyRequest request;
  // The value callback returns nothing, so a bad count is kept here until the split is over. A
  // later good --retries does not clear it.
  std::string retriesProblem;
  const OptionRules rules{
      [&](const std::string& option) {
        // The debug switch is taken in any case; the others are exact.
        if (AsciiLower(option) == "--debug") return request.debug = true;
        // The assignment yields true, which also reports the switch as taken.
        if (option == "--yes") return request.assumeYes = true;
        if (option == "--verify") return request.verify = true;
        if (option == "--allow-smaller") return request.allowSmaller = true;
        return false;
      },
      {"--format", "--map", "--sha256", "--retries"},
      [&](const std::string& option, const std::string& value) {
        // The final choice below is --format: a new valued option needs its own branch, or its
        // value would land in request.format.
        if (option == "--retries") return TakeCount(value, request.retries, retriesProblem);
        (option == "--map" ? request.mapPath : option == "--sha256" ? request.sha256 : request.format) = value;
      }};
  auto names = ExpectNames(SplitArguments(arguments, rules), {"SOURCE", "TARGET"});
  if (auto* problem = std::get_if<std::string>(&names)) return *problem;
  if (!retriesProblem.empty()) return retriesProblem;
  if (request.retries > 0 && request.mapPath.empty())
    return "--retries needs --map: the map says which sectors were bad";
  // ExpectNames let through exactly two names, so both indexes exist.
  request.source = std::get<0>(names)[0];
  request.target = std::get<0>(names)[1];
  return request;
}

Parsed<ProbeRequest> ParseProbeArguments(const std::vector<std::string>& arguments) {
  ProbeRequest request;
  auto names = ExpectNames(SplitArguments(arguments, {[&](const std::string& option) {
                                            // The assignment runs only when the comparison holds;
                                            // for other options the result is false and json stays
                                            // as it was.
                                            return option == "--json" && (request.json = true);
                                          }}),
                           {"FILE"});
  if (auto* problem = std::get_if<std::string>(&names)) return *problem;
  request.path = std::get<0>(names)[0];
  return request;
}

Parsed<ListRequest> ParseListArguments(const std::vector<std::string>& arguments) {
  ListRequest request;
  auto names = ExpectNames(SplitArguments(arguments, {[&](const std::string& option) {
                                            return option == "--json" && (request.json = true);
                                          }}),
                           {});
  if (auto* problem = std::get_if<std::string>(&names)) return *problem;
  return request;
}

}  // namespace velkora::cli
