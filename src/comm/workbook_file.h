#pragma once
// Writing an .xlsx workbook with libxlsxwriter, which writes only to files: through a temporary
// file of our own under the system's temp directory, read back and removed on every way out.
// This is the disk work of an export: run it off the I/O threads.
#include <xlsxwriter.h>

#include <functional>
#include <string>

#include "comm/error.h"

namespace cm::comm {

// A new workbook handed to fill, which adds its sheets and answers false to give up; then the
// workbook's bytes. Any failure answers "导出失败".
Result<std::string> WriteWorkbook(const std::function<bool(lxw_workbook*)>& fill);

}  // namespace cm::comm
