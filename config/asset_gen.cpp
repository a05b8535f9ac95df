// Build-time generator: turns the page's files into a Brotli-compressed table, the shell's injected
// scripts into constants with their CSP hashes, and the window icon's square pictures into pixels.
//   vesk_asset_gen assets OUT.cpp WEB_DIR
//   vesk_asset_gen scripts OUT.cpp NAME=FILE...
//   vesk_asset_gen icons OUT.cpp PNG...
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> brotli(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  std::vector<std::uint8_t> out(size);
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                            reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()) == 0) {
    throw std::runtime_error("brotli failed");
  }
  out.resize(size);
  return out;
}

void bytes_literal(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
  out << "{";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n    ";
    out << static_cast<unsigned>(bytes[i]) << ",";
  }
  if (bytes.empty()) out << "0";
  out << "\n}";
}

std::string sha256_b64(const std::string& text) {
  std::vector<unsigned char> digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  std::string b64(4 * ((digest.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest.data(),
                                static_cast<int>(digest.size()));
  b64.resize(static_cast<std::size_t>(n));
  return "sha256-" + b64;
}

std::string cpp_string(const std::string& text) {
  // Raw string with a delimiter that the scripts never contain.
  return "R\"vesk(" + text + ")vesk\"";
}

int gen_assets(const fs::path& out_path, const fs::path& web) {
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& entry : fs::recursive_directory_iterator(web)) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = fs::relative(entry.path(), web).generic_string();
    if (rel.starts_with(".") || rel.find("/.") != std::string::npos) continue;
    files.emplace_back("/" + rel, entry.path());
  }
  std::sort(files.begin(), files.end());
  std::ostringstream out;
  out << "// Generated from web/ at build time. Do not edit.\n#include \"config/assets.hpp\"\n\n"
         "namespace vesk::config {\nnamespace {\n";
  std::vector<std::size_t> plain_sizes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string plain = read_file(files[i].second);
    plain_sizes.push_back(plain.size());
    out << "const std::uint8_t asset_" << i << "[] = ";
    bytes_literal(out, brotli(plain));
    out << ";\n";
  }
  out << "const Asset table[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "    {\"" << files[i].first << "\", {asset_" << i << ", sizeof(asset_" << i << ")}, "
        << plain_sizes[i] << "},\n";
  }
  if (files.empty()) out << "    {\"\", {}, 0},\n";
  out << "};\n}  // namespace\n\nstd::span<const Asset> builtin_assets() { return {table, " << files.size()
      << "}; }\n\n}  // namespace vesk::config\n";
  std::ofstream(out_path, std::ios::binary) << out.str();
  return 0;
}

int gen_scripts(const fs::path& out_path, const std::vector<std::string>& specs) {
  std::ostringstream out;
  out << "// Generated from the shell's scripts at build time. Do not edit.\n"
         "#include \"config/injected.hpp\"\n\nnamespace vesk::config {\n\n"
         "std::span<const InjectedScript> injected_scripts() {\n  static const InjectedScript scripts[] = "
         "{\n";
  for (const auto& spec : specs) {
    const auto eq = spec.find('=');
    if (eq == std::string::npos) throw std::runtime_error("expected NAME=FILE: " + spec);
    const std::string text = read_file(spec.substr(eq + 1));
    out << "      {\"" << spec.substr(0, eq) << "\", " << cpp_string(text) << ", \"" << sha256_b64(text)
        << "\"},\n";
  }
  out << "  };\n  return scripts;\n}\n\n}  // namespace vesk::config\n";
  std::ofstream(out_path, std::ios::binary) << out.str();
  return 0;
}

struct Picture {
  int size = 0;
  std::vector<std::uint32_t> argb;
};

Picture read_square_png(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    throw std::runtime_error("cannot read " + path.string() + ": " + static_cast<const char*>(image.message));
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) {
    throw std::runtime_error("cannot read " + path.string() + ": " + static_cast<const char*>(image.message));
  }
  if (image.width != image.height) throw std::runtime_error(path.string() + " is not square");
  Picture out{static_cast<int>(image.width), {}};
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out.argb.push_back(std::uint32_t{rgba[i + 3]} << 24 | std::uint32_t{rgba[i]} << 16 |
                       std::uint32_t{rgba[i + 1]} << 8 | rgba[i + 2]);
  }
  return out;
}

int gen_icons(const fs::path& out_path, const std::vector<std::string>& pngs) {
  std::ostringstream out;
  out << "// Generated from the window icon's pictures at build time. Do not edit.\n"
         "#include \"config/window_icons.hpp\"\n\nnamespace vesk::config {\nnamespace {\n";
  std::vector<int> sizes;
  for (std::size_t i = 0; i < pngs.size(); ++i) {
    const Picture picture = read_square_png(pngs[i]);
    sizes.push_back(picture.size);
    out << "const std::uint32_t icon_" << i << "[] = {";
    for (std::size_t k = 0; k < picture.argb.size(); ++k) {
      if (k % 8 == 0) out << "\n    ";
      out << "0x" << std::hex << picture.argb[k] << std::dec << "U,";
    }
    out << "\n};\n";
  }
  out << "const IconPicture pictures[] = {\n";
  for (std::size_t i = 0; i < pngs.size(); ++i) out << "    {" << sizes[i] << ", icon_" << i << "},\n";
  out << "};\n}  // namespace\n\nstd::span<const IconPicture> window_icons() { return pictures; }\n\n"
         "}  // namespace vesk::config\n";
  std::ofstream(out_path, std::ios::binary) << out.str();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 3 && args[0] == "assets") return gen_assets(args[1], args[2]);
    if (args.size() >= 2 && args[0] == "scripts") return gen_scripts(args[1], {args.begin() + 2, args.end()});
    if (args.size() >= 3 && args[0] == "icons") return gen_icons(args[1], {args.begin() + 2, args.end()});
  } catch (const std::exception& e) {
    std::cerr << "vesk_asset_gen: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: vesk_asset_gen assets OUT.cpp WEB_DIR | scripts OUT.cpp NAME=FILE... | icons OUT.cpp "
               "PNG...\n";
  return 2;
}
