/*
 * Turns the command line into the options structure by walking the arguments in order and looking
 * each name up in a small table. Bad input goes through one helper that writes the message and the
 * usage and yields status 2, while an empty result tells the caller to carry on. Flags set before
 * an error stay set, so opts counts only when no status comes back.
 */
#include <algorithm>
#include <array>

#include "base/quote.h"
#include "setup.h"

namespace quillory::setup {
namespace {

constexpr char usage[] =
    "Uso: quillory-setup [opcoes]\n"
    "  -check\n"
    "        verifica a instalacao, o registro nos navegadores e os certificados, sem mudar nada\n"
    "  -json\n"
    "        com -check: o relatorio em JSON\n"
    "  -uninstall\n"
    "        remove Quillory instead of installing it\n";

// Only these exact spellings count; others, such as "yes" or an empty text, give nullopt.
std::optional<bool> parseBool(std::string_view v) {
  static constexpr std::array<std::string_view, 6> yes{"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> no{"0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view y : yes) {
    if (v == y) return true;
  }
  for (std::string_view n : no) {
    if (v == n) return false;
  }
  return std::nullopt;
}

int fail(base::Writer& err, const std::string& message) {
  const std::string text = message + "\n" + usage;
  (void)err.Write(base::AsBytes(text));
  return 2;
}

}  // namespace

std::optional<int> parseOptions(std::span<const std::string> args, options& opts,
                                base::Writer& err) {
  const struct {
    std::string_view name;
    bool options::*flag;
  } flags[] = {
      {"uninstall", &options::uninstall}, {"check", &options::check}, {"json", &options::json}};
  for (const std::string& arg : args) {
    // The first argument that is not an option ends them, and so does a lone "--".
    if (arg.size() < 2 || arg[0] != '-') return std::nullopt;
    std::string_view name(arg);
    name.remove_prefix(1);
    if (name[0] == '-') {
      name.remove_prefix(1);
      if (name.empty()) return std::nullopt;
    }
    // One or two dashes are equal, so "--check" is left as "check", while "---check" and "-=1" are
    // refused here.
    if (name[0] == '-' || name[0] == '=') return fail(err, "sintaxe de opcao invalida: " + arg);
    std::optional<std::string_view> value;
    // "-check=false" splits at the first '=' into "check" and "false"; "-check=" has an empty
    // value, which parseBool refuses.
    if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const auto flag = std::ranges::find(flags, name, [](const auto& f) { return f.name; });
    if (flag != std::end(flags)) {
      const std::optional<bool> b = value ? parseBool(*value) : true;
      if (!b) {
        return fail(
            err, "valor invalido " + base::Quote(*value) + " para a opcao -" + std::string(name));
      }
      // A repeated option overwrites the earlier one: the last wins.
      opts.*(flag->flag) = *b;
    } else if (name == "h" || name == "help") {
      (void)err.Write(base::AsBytes(usage));
      return 0;
    } else {
      return fail(err, "opcao desconhecida: -" + std::string(name));
    }
  }
  // Tested after the loop so that -json may come before -check.
  if (opts.json && !opts.check) return fail(err, "a opcao -json vale somente com -check");
  return std::nullopt;
}

}  // namespace quillory::setup
