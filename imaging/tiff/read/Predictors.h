// The predictors a TIFF writer may apply before compression, undone on one decoded row in
// place: horizontal differencing on 8-, 16-, 32- and 64-bit integer samples (in the file's
// byte order) and the floating-point predictor with its byte planes.
#pragma once

#include <cstdint>

namespace glib::Libtiff {

// Each adds the sample `stride` samples before it, left to right, modulo the sample width.
void UndoHorizontal8(uint8_t* row, uint32_t row_bytes, uint32_t bytes_per_sample, uint32_t stride);
void UndoHorizontal16LE(uint8_t* row,
                        uint32_t row_bytes,
                        uint32_t bytes_per_sample,
                        uint32_t stride);
void UndoHorizontal16BE(uint8_t* row,
                        uint32_t row_bytes,
                        uint32_t bytes_per_sample,
                        uint32_t stride);
void UndoHorizontal32LE(uint8_t* row,
                        uint32_t row_bytes,
                        uint32_t bytes_per_sample,
                        uint32_t stride);
void UndoHorizontal32BE(uint8_t* row,
                        uint32_t row_bytes,
                        uint32_t bytes_per_sample,
                        uint32_t stride);
void UndoHorizontal64LE(uint8_t* row,
                        uint32_t row_bytes,
                        uint32_t bytes_per_sample,
                        uint32_t stride);
void UndoHorizontal64BE(uint8_t* row,
                        uint32_t row_bytes,
                        uint32_t bytes_per_sample,
                        uint32_t stride);
// Byte accumulation with the sample stride, then the row's byte planes (most significant
// first) regrouped into samples of host (little-endian) order. Without memory for the copy
// the row is left as it is.
void UndoFloatingPoint(uint8_t* row,
                       uint32_t row_bytes,
                       uint32_t bytes_per_sample,
                       uint32_t stride);

}  // namespace glib::Libtiff
