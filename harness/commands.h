// The two commands behind the dialog's buttons and the command-line front end.
//
// Each command opens exactly one archive handle in the process's current directory, runs its fixed
// sequence of archive operations, records every result in LastReaderResult / LastWriterResult and
// closes the handle before it returns. No failure stops a command early; nothing is shown.
#pragma once

namespace quorvex {

// "BtnZip": creates simple1.zip and adds simple.jpg as znsimple.jpg and simple.txt as
// znsimple.txt, both deflated at level 8.
void OnBtnZipClicked();

// "BtnUnzip": opens simple1.zip and extracts every entry below the current directory under its
// cleaned-up stored name.
void OnBtnUnzipClicked();

}  // namespace quorvex
