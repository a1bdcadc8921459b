// The check of an entry's local header against its central record, made once per entry before
// any of its data is read.
#pragma once

#include "reader/central_directory.h"
#include "reader/reader_status.h"

namespace quorvex {

// The AES block of an extra field, when there is one.
struct AesBlock {
  bool present = false;
  std::optional<AesParameters> parameters;  // none: present but unusable (`problem` says why)
  const char* problem = "";
};
AesBlock FindAesBlock(std::span<const uint8_t> extra);

// Reads the current entry's local header once (its fixed part, name and extra field) into
// `cursor->local`, and checks it: signature; a method this reader decodes (any method while
// `cursor->anyMethod`), equal to the central one (for an AES entry, method 99 with its AES block in
// the central extra field, the encryption flag, a method inside that this reader decodes, and room
// for salt, verifier and code), no AES block on an entry of another method, and no strong
// encryption; the name byte for byte equal to the central name; unless local bit 3 is set, CRC-32
// and both sizes (64-bit, through the local Zip64 block) equal to the central ones; and the entry's
// header and data overlapping no other entry and not the directory. A second call for the same
// entry reads nothing and checks the method alone. Precondition: the cursor's `current` and
// `localHeaderOffset` belong to a valid entry. Return values
// (`failureDetail` says more for a refused header):
//   STATUS_OK               - the header agrees; `cursor->local` locates the extra field and data
//   STATUS_IO_ERROR         - the header or its name cannot be positioned or read
//   STATUS_EXTRA_UNREADABLE - the local extra field cannot be read in full
//   STATUS_BAD_RECORD       - wrong signature, an unsupported method or strong encryption, a
//                             disagreeing field or name, or an overlap
//   STATUS_BAD_CALL         - no cursor
ReaderStatus CheckLocalHeader(DirectoryCursor* cursor);

}  // namespace quorvex
