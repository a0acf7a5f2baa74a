#pragma once
// The record ids and version numbers of the BIFF workbook stream, shared by
// the .xls reader and the .xls writer, with the little-endian byte helpers
// both use (base/little_endian.h).
//
// A record is a 2-byte id, a 2-byte length and that many bytes of data (at
// most kMaxRecordData in BIFF8; longer data goes on in CONTINUE records).
// Ids that changed between versions carry the versions in their names; the
// others are the same from BIFF2 to BIFF8.
#include "base/little_endian.h"

#include <cstddef>
#include <cstdint>

namespace vornicle::workbook::biff {

using base::AppendU16Le;
using base::AppendU32Le;
using base::PutU32Le;
using base::ReadF64Le;
using base::ReadU16Le;
using base::ReadU32Le;

// Stream structure and workbook globals.
inline constexpr uint16_t kBof = 0x0809;       // BIFF5 and BIFF8
inline constexpr uint16_t kBofBiff2 = 0x0009;
inline constexpr uint16_t kBofBiff3 = 0x0209;
inline constexpr uint16_t kBofBiff4 = 0x0409;
inline constexpr uint16_t kEof = 0x000A;
inline constexpr uint16_t kFilePass = 0x002F;
inline constexpr uint16_t kCodepage = 0x0042;
inline constexpr uint16_t kWindow1 = 0x003D;
inline constexpr uint16_t kDate1904 = 0x0022;
inline constexpr uint16_t kFont = 0x0031;
inline constexpr uint16_t kFormat = 0x041E;    // BIFF4 to BIFF8
inline constexpr uint16_t kFormatBiff2 = 0x001E;  // BIFF2 and BIFF3
inline constexpr uint16_t kXf = 0x00E0;        // BIFF5 and BIFF8
inline constexpr uint16_t kXfBiff3 = 0x0243;
inline constexpr uint16_t kXfBiff4 = 0x0443;
inline constexpr uint16_t kStyle = 0x0293;
inline constexpr uint16_t kBoundSheet = 0x0085;
inline constexpr uint16_t kSst = 0x00FC;
inline constexpr uint16_t kExtSst = 0x00FF;
inline constexpr uint16_t kContinue = 0x003C;

// Worksheet.
inline constexpr uint16_t kIndex = 0x020B;
inline constexpr uint16_t kDefaultRowHeight = 0x0225;
inline constexpr uint16_t kDefColWidth = 0x0055;
inline constexpr uint16_t kColInfo = 0x007D;
inline constexpr uint16_t kDimensions = 0x0200;
inline constexpr uint16_t kRow = 0x0208;
inline constexpr uint16_t kDbCell = 0x00D7;
inline constexpr uint16_t kWindow2 = 0x023E;

// Cells.
inline constexpr uint16_t kBlank = 0x0201;
inline constexpr uint16_t kLabelSst = 0x00FD;
inline constexpr uint16_t kLabel = 0x0204;     // BIFF3 to BIFF8
inline constexpr uint16_t kLabelBiff2 = 0x0004;
inline constexpr uint16_t kRString = 0x00D6;
inline constexpr uint16_t kNumber = 0x0203;    // BIFF3 to BIFF8
inline constexpr uint16_t kNumberBiff2 = 0x0003;
inline constexpr uint16_t kIntegerBiff2 = 0x0002;
inline constexpr uint16_t kRk = 0x027E;
inline constexpr uint16_t kMulRk = 0x00BD;
inline constexpr uint16_t kBoolErr = 0x0205;   // BIFF3 to BIFF8
inline constexpr uint16_t kBoolErrBiff2 = 0x0005;
inline constexpr uint16_t kFormula = 0x0006;   // BIFF2, BIFF5 and BIFF8
inline constexpr uint16_t kFormulaBiff3 = 0x0206;
inline constexpr uint16_t kFormulaBiff4 = 0x0406;
inline constexpr uint16_t kString = 0x0207;    // BIFF3 to BIFF8
inline constexpr uint16_t kStringBiff2 = 0x0007;

// The version field of a BOF record, and its substream kinds.
inline constexpr uint16_t kVersionBiff8 = 0x0600;
inline constexpr uint16_t kVersionBiff5 = 0x0500;
inline constexpr uint16_t kBofGlobals = 0x0005;
inline constexpr uint16_t kBofWorksheet = 0x0010;

// Most data bytes in one BIFF8 record.
inline constexpr size_t kMaxRecordData = 8224;

}  // namespace vornicle::workbook::biff
