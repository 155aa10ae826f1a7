// Reading SMTP replies (RFC 5321 section 4.2) without a socket in sight: the
// final-line scan of a possibly multi-line reply and the EHLO keyword test.
#pragma once

#include <cstddef>

// Scans text (length bytes, NUL bytes allowed) for the first complete line
// (ended by CR LF) that is at least 5 bytes with its CR LF, starts with three
// digits, and is either exactly "ddd\r\n" or has a blank as fourth character.
// Returns that line's three-digit code, or -1 while no such line has arrived.
int FindFinalReplyCode(const char* text, std::size_t length);

// True when text announces keyword: matched without regard to ASCII case,
// preceded by a blank, '-' or '=' (never at the very first character), and
// followed by a blank, '=' or CR LF. Null arguments give false.
bool HasKeyword(const char* text, const char* keyword);
