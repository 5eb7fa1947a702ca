// Text routines of QZGroups on NUL-terminated 8-bit text in fixed buffers.
// Positions are 1-based, 0 meaning no occurrence; the case-blind routines
// fold only A to Z.
//
// Every text is at most kTextBufferSize - 1 bytes long; longer inputs are
// read only that far. Routines that write an output take its size (the
// tool's buffers are 4096 bytes unless a size is given) and cut their
// result to fit it.
#pragma once

#include <cstddef>

namespace cStrings {

constexpr std::size_t kTextBufferSize = 4096;

void Right(const char* text, char* output, int count, std::size_t outputSize = kTextBufferSize);
void Left(const char* text, char* output, int count, std::size_t outputSize = kTextBufferSize);
void Trim(char* text);
void LowerCase(char* text);
void RevString(char* text);
int Instr(const char* text, const char* search);
int InstrB(const char* text, const char* search);
// Searches from `start` (the character there included); the result is one
// more than the position of the occurrence in the whole text, and 1 when
// the two texts are equal.
int Instr2(int start, const char* text, const char* search);
// The position found in the reversed text, counted back from the end: for a
// one-character search text its 0-based index in the text.
int InstrRev(const char* text, const char* search);
void GetPathName(const char* path, char* output, std::size_t outputSize = 1024);
void GetFileName(const char* path, char* output, std::size_t outputSize = kTextBufferSize);
void Replace(const char* text, char* output, const char* search, const char* replacement,
             std::size_t outputSize = kTextBufferSize);
bool ReplaceString(const char* text, char* output, const char* search, const char* replacement,
                   std::size_t outputSize = kTextBufferSize);
// Replaces the first 2048 occurrences (exact bytes) left to right; the
// replacement is never searched again.
void ReplaceAll(const char* text, char* output, const char* search, const char* replacement,
                std::size_t outputSize = kTextBufferSize);
void EscapePosixPath(char* path, std::size_t pathSize = kTextBufferSize);
void StripQuotes(char* text);
bool ExtensionIs(const char* path, const char* extension);
void PrepDirNameShell(char* path, std::size_t pathSize = kTextBufferSize);
// The text as a Mac OS Roman Pascal string in a 255-byte buffer.
bool ConvertAsciiStringToPascal(const char* text, unsigned char* pascal);

}  // namespace cStrings
