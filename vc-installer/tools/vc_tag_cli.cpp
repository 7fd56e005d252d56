#include "vc_tag_cli.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <limits>

#include "vc-installer/profile.h"
#include "vc-installer/tag.h"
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

// One command's change to the tag area, or a message.
using Patch = std::expected<TagAreaPatch, std::string>;

Patch stamp(ImageBytes image, const fs::path& profile_path) {
  auto text = read_file_prefix(profile_path, kMaxProfileText + 1);
  if (!text) return std::unexpected(text.error());
  auto profile = decode_profile(*text);
  if (!profile) return std::unexpected(profile.error().text());
  auto stamped = stamp_profile(image, *profile);
  if (!stamped) return std::unexpected(stamped.error().text());
  return std::move(*stamped);
}

Patch clear(ImageBytes image) {
  auto cleared = cleared_tag_area(image);
  if (!cleared) return std::unexpected(cleared.error().text());
  return std::move(*cleared);
}

int fail(std::ostream& err, const std::string& message) {
  err << message << '\n';
  return kFailure;
}

int run_show(const Arguments& arguments, std::ostream& out, std::ostream& err) {
  auto image = open_image(path_of(arguments.file));
  if (!image) return fail(err, image.error());
  auto description = describe_installer(image->bytes());
  if (!description) return fail(err, description.error().text());
  out << *description;
  return 0;
}

int run_write(const Arguments& arguments, bool stamping, std::ostream& err) {
  const fs::path file = path_of(arguments.file);
  auto image = open_image(file);
  if (!image) return fail(err, image.error());
  Patch patch = stamping ? stamp(image->bytes(), path_of(arguments.profile)) : clear(image->bytes());
  if (!patch) return fail(err, patch.error());
  const fs::path target = arguments.output.empty() ? file : path_of(arguments.output);
  auto written = replace_with_patched_copy(std::move(*image), *patch, target, file);
  if (!written) return fail(err, written.error());
  return 0;
}

int run_remove_block(const Arguments& arguments, std::ostream& err) {
  const fs::path file = path_of(arguments.file);
  // The output is shorter than the input, so it is written whole from a full read: a step of
  // the release, made once per template, not the per-download stamping that copies serve.
  auto image = read_file_prefix(file, std::numeric_limits<std::size_t>::max());
  if (!image) return fail(err, image.error());
  auto kept = remove_unsigned_block(*image);
  if (!kept) return fail(err, kept.error());
  const fs::path target = arguments.output.empty() ? file : path_of(arguments.output);
  auto written = replace_file(target, *kept, file);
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
  if (remove_block->parsed()) return run_remove_block(arguments, err);
  return run_write(arguments, stamp_command->parsed(), err);
}

}  // namespace vellumcrest
