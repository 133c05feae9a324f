// The manifest, OUTDIR/manifest.tsv: one line per written file, for loading the flags into a
// scoring platform. Tab-separated values, UTF-8, lines ending in LF:
//
//   label<TAB>file<TAB>sha256<TAB>flag             the header line
//   team-red<TAB>team-red.png<TAB><64 hex><TAB>flag{...}
//
// sha256 is the SHA-256 of the file's bytes in lower-case hexadecimal, as sha256sum prints it.
// Labels and file names never need escaping; a flag is escaped as in "linear TSV" (the text
// format of PostgreSQL's COPY and of MySQL's LOAD DATA): a backslash is written "\\", a TAB "\t",
// a LF "\n" and a CR "\r", so every variant stays one line of four fields.
#pragma once

#include <string>
#include <string_view>

#include "tools/batch/sha256.hpp"

namespace chunkveil {

inline constexpr std::string_view kManifestName = "manifest.tsv";
inline constexpr std::string_view kManifestHeader = "label\tfile\tsha256\tflag\n";

// `flag` with backslash, TAB, LF and CR escaped as above; every other byte as it is.
[[nodiscard]] std::string manifest_escaped(std::string_view flag);

// One line of the manifest, its LF included.
[[nodiscard]] std::string manifest_line(std::string_view label, std::string_view file,
                                        const Sha256Digest& digest, std::string_view flag);

}  // namespace chunkveil
