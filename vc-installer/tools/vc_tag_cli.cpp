#include "vc_tag_cli.h"

#include <CLI/CLI.hpp>
#include <filesystem>

#include "vc-installer/profile.h"
#include "vc-installer/tag.h"
#include "vc-installer/tag_layout.h"
#include "vc_tag_files.h"
#include "vc_tag_remove_block.h"
#include "vc_tag_show.h"
#include "vc_tag_stamp.h"

namespace vellumcrest {
namespace {

namespace fs = std::filesystem;

constexpr int kFailure = 1;
constexpr int kUsage = 2;

fs::path path_of(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

struct Arguments {
  std::string file;
  std::string profile;
  std::string output;
};

// One command's work: the bytes to write, or a message.
using Written = std::expected<std::vector<std::uint8_t>, std::string>;

Written read_image(const fs::path& path) {
  return read_file_prefix(path, tag_layout::kLargestImage + 1);
}

Written stamp(const std::vector<std::uint8_t>& image, const fs::path& profile_path) {
  auto text = read_file_prefix(profile_path, kMaxProfileText + 1);
  if (!text) return std::unexpected(text.error());
  auto profile = decode_profile(*text);
  if (!profile) return std::unexpected(profile.error().text());
  auto stamped = stamp_profile(image, *profile);
  if (!stamped) return std::unexpected(stamped.error().text());
  return std::move(*stamped);
}

enum class Change { Stamp, Clear, RemoveBlock };

Written clear(const std::vector<std::uint8_t>& image) {
  auto cleared = clear_profile(image);
  if (!cleared) return std::unexpected(cleared.error().text());
  return std::move(*cleared);
}

int fail(std::ostream& err, const std::string& message) {
  err << message << '\n';
  return kFailure;
}

int run_show(const Arguments& arguments, std::ostream& out, std::ostream& err) {
  auto image = read_image(path_of(arguments.file));
  if (!image) return fail(err, image.error());
  auto description = describe_installer(*image);
  if (!description) return fail(err, description.error().text());
  out << *description;
  return 0;
}

Written change(const std::vector<std::uint8_t>& image, Change kind, const fs::path& profile) {
  switch (kind) {
    case Change::Stamp:
      return stamp(image, profile);
    case Change::Clear:
      return clear(image);
    case Change::RemoveBlock:
      return remove_unsigned_block(image);
  }
  return std::unexpected(std::string("unknown change"));
}

int run_write(const Arguments& arguments, Change kind, std::ostream& err) {
  const fs::path file = path_of(arguments.file);
  auto image = read_image(file);
  if (!image) return fail(err, image.error());
  Written result = change(*image, kind, path_of(arguments.profile));
  if (!result) return fail(err, result.error());
  const fs::path target = arguments.output.empty() ? file : path_of(arguments.output);
  auto written = replace_file(target, *result, file);
  if (!written) return fail(err, written.error());
  return 0;
}

}  // namespace

int run_vc_tag(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app("Stamps, shows and clears the installer profile of a Vellumcrest Setup template",
               "vc-tag");
  app.require_subcommand(1);
  Arguments arguments;

  CLI::App* show = app.add_subcommand("show", "Print the installer's profile, token masked");
  show->add_option("FILE", arguments.file, "Installer executable")->required();

  CLI::App* stamp_command = app.add_subcommand("stamp", "Write a profile into the tag area");
  stamp_command->add_option("FILE", arguments.file, "Installer template")->required();
  stamp_command->add_option("--profile", arguments.profile, "Profile JSON file")->required();
  stamp_command->add_option("-o,--output", arguments.output, "Write here instead of FILE");

  CLI::App* clear_command = app.add_subcommand("clear", "Zero the profile in the tag area");
  clear_command->add_option("FILE", arguments.file, "Installer executable")->required();
  clear_command->add_option("-o,--output", arguments.output, "Write here instead of FILE");

  CLI::App* remove_block = app.add_subcommand(
      "remove-block", "Take the unsigned tag block off a template before it is signed");
  remove_block->add_option("FILE", arguments.file, "Unsigned installer template")->required();
  remove_block->add_option("-o,--output", arguments.output, "Write here instead of FILE");

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  if (!reversed.empty()) reversed.pop_back();  // the program name
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    return app.exit(error, out, err) == 0 ? 0 : kUsage;
  }

  if (show->parsed()) return run_show(arguments, out, err);
  if (stamp_command->parsed()) return run_write(arguments, Change::Stamp, err);
  if (clear_command->parsed()) return run_write(arguments, Change::Clear, err);
  return run_write(arguments, Change::RemoveBlock, err);
}

}  // namespace vellumcrest
