#pragma once

// Repair of text shown in a damaged form: UTF-8 read as ISO Latin-1 or Windows-1252 ("Ã©" for
// "é") and the interleaving corruption in which every byte of a UTF-8 sequence is followed by the
// hex digit of its own low four bits. Each repair is tried on a copy and kept only when a damage
// score says the text got better. Pure functions, safe on any thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace tavix::MojibakeRepair {

// The whole chain: date separators, interleaved bytes, split sequences, iterative re-reading,
// known replacements, smart punctuation, date separators again.
QString repairDisplayText(const QString &text);

// The quick test: "â", "Ã" or "Â", or any C1 control (U+0080 to U+009F).
bool textLooksMangled(QStringView text);

QString repairInterleavedByteCorruption(const QString &text);
// The UTF-8 sequence of `length` (2 to 4) bytes interleaved with their low hex digits at `start`;
// up to two lost continuation bytes are guessed when the guess is an emoji or symbol.
std::optional<QByteArray> reconstructInterleavedSequence(QByteArrayView bytes, qsizetype start, int length);

QString repairSplitUTF8Mojibake(const QString &text);
// Appends one run of byte-valued characters, reading whole UTF-8 sequences in it as UTF-8.
void appendSplitUTF8Run(QByteArrayView run, QString &output);
bool isPlausibleSplitRepair(QStringView before, QStringView after);

// Re-reads the text's Windows-1252 (else Latin-1) bytes as UTF-8 while that lowers the score.
QString repairMojibakeIterative(const QString &text, int maxPasses);
bool isPlausibleMojibakeRepair(QStringView before, QStringView after);
// Higher means more damaged; each sign counts once.
int mojibakeScore(QStringView text);

bool isEmojiOrSymbolScalar(char32_t scalar);
// 2, 3 or 4 for a UTF-8 lead byte, 0 for any other byte.
int utf8LeadLength(uint8_t byte);

QString applyKnownMojibakeReplacements(const QString &text);
// Curly quotes, and their C1 stand-ins, become straight ones.
QString normalizeSmartPunctuation(const QString &text);

} // namespace tavix::MojibakeRepair
