#include "services/mailviews/ComposeAddressSuggestions.h"

#include "core/base/TextSemantics.h"
#include "services/workspace/PeopleStore.h"

#include <algorithm>
#include <array>

namespace tavix::ComposeAddressSuggestions {

namespace {

// Strings in the order of their Unicode code points; UTF-16 order differs from it only where a
// surrogate pair meets a character from U+E000 up.
int codePointCompare(QStringView a, QStringView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x == y)
            continue;
        const bool xSurrogate = QChar::isSurrogate(x);
        const bool ySurrogate = QChar::isSurrogate(y);
        if (xSurrogate != ySurrogate)
            return xSurrogate ? 1 : -1;
        return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}


QString cleanedDisplayName(const QString &name, const QString &bareAddress)
{
    QString cleaned = text::trimmedWhitespaceAndNewlines(name);
    if (cleaned.size() > 1 && cleaned.startsWith(u'"') && cleaned.endsWith(u'"'))
        cleaned = text::trimmedWhitespaceAndNewlines(QStringView(cleaned).sliced(1, cleaned.size() - 2));
    if (cleaned.isEmpty() || text::caseInsensitiveEqual(cleaned, bareAddress))
        return {};
    return cleaned;
}

Candidate makeCandidate(QString address, QString name, PersonSource source)
{
    Candidate candidate;
    candidate.loweredName = text::lowercased(name);
    candidate.nameWords = wordsOf(candidate.loweredName);
    const qsizetype at = address.indexOf(u'@');
    // The first non-empty piece before an "@": "@x@y.z" has the local part "x".
    for (const QStringView piece : QStringView(address).tokenize(u'@')) {
        if (!piece.isEmpty()) {
            candidate.localPart = at < 0 ? QString() : piece.toString();
            break;
        }
    }
    for (const QStringView part : QStringView(candidate.localPart).tokenize(u'.'))
        if (!part.isEmpty())
            candidate.localParts.append(part.toString());
    candidate.sortKey = (name.isEmpty() ? address : candidate.loweredName).normalized(QString::NormalizationForm_C);
    candidate.automated = PeopleStore::isAutomatedAddress(address);
    candidate.haystack = candidate.loweredName + u'\n' + address;
    candidate.suggestion = {std::move(address), std::move(name), source};
    return candidate;
}

// The words match the beginnings of parts in the same order; parts may be skipped, none serves twice.
bool wordsArePrefixes(const QStringList &words, const QStringList &parts)
{
    if (words.isEmpty() || parts.isEmpty())
        return false;
    qsizetype cursor = 0;
    for (const QString &word : words) {
        if (word.isEmpty())
            continue;
        while (cursor < parts.size() && !parts[cursor].startsWith(word))
            ++cursor;
        if (cursor == parts.size())
            return false;
        ++cursor;
    }
    return true;
}

struct Query {
    QStringList words;
    QString phrase; // the words joined by single spaces
    QString joined; // the words joined by nothing
};

// 0 (best) to 4, or nothing when the candidate does not match at all.
std::optional<int> rank(const Query &query, const Candidate &candidate)
{
    // Every tier needs the first word in the name or in the address.
    if (!candidate.haystack.contains(query.words.front()))
        return std::nullopt;
    if (wordsArePrefixes(query.words, candidate.nameWords))
        return 0;
    if (candidate.localPart.startsWith(query.phrase) || candidate.localPart.startsWith(query.joined)
        || wordsArePrefixes(query.words, candidate.localParts))
        return 1;
    if (candidate.loweredName.contains(query.phrase))
        return 2;
    if (candidate.localPart.contains(query.phrase))
        return 3;
    if (candidate.suggestion.email.contains(query.phrase))
        return 4;
    return std::nullopt;
}

// The draft's fields before the pool, the recent recipients after it: the first named occurrence of
// an address over all three gives its candidate, else the first occurrence.
const Candidate *merged(const QString &address, const CandidateSet &draft, const CandidateSet &mail,
                        const CandidateSet &history)
{
    const std::array<const Candidate *, 3> found{draft.find(address), mail.find(address), history.find(address)};
    for (const Candidate *candidate : found)
        if (candidate && !candidate->suggestion.displayName.isEmpty())
            return candidate;
    for (const Candidate *candidate : found)
        if (candidate)
            return candidate;
    return nullptr;
}

CandidateSet candidatesOfTexts(const QStringList &texts)
{
    CandidateSet set;
    for (const QString &text : texts)
        for (const MessageRowText::AddressEntry &entry : PeopleStore::parseAddresses(text))
            set.consider(entry.name, entry.email, PersonSource::mailDiscovered);
    return set;
}

QSet<QString> normalizedSet(const QSet<QString> &addresses)
{
    QSet<QString> normalized;
    normalized.reserve(addresses.size());
    for (const QString &address : addresses)
        normalized.insert(text::lowercased(text::trimmedWhitespaceAndNewlines(address)));
    return normalized;
}

// The first name the draft's fields give the address, else the pool's.
QString knownName(const QString &bareAddress, const QStringList &draftFields, const Pool &pool)
{
    for (const QString &field : draftFields) {
        for (const MessageRowText::AddressEntry &entry : PeopleStore::parseAddresses(field)) {
            if (bareEmail(entry.email) != bareAddress)
                continue;
            if (QString name = cleanedDisplayName(entry.name, bareAddress); !name.isEmpty())
                return name;
        }
    }
    const Candidate *candidate = pool.mail.find(bareAddress);
    return candidate ? candidate->suggestion.displayName : QString();
}

} // namespace

QStringList wordsOf(QStringView text)
{
    QStringList words;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text::isWhitespaceOrNewline(text[i])) {
            if (start >= 0)
                words.append(text.sliced(start, i - start).toString());
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    return words;
}

QString entryText(const QString &name, const QString &address)
{
    if (name.isEmpty())
        return address;
    static const QString specials = QStringLiteral(",;<>@:\"()[]\\");
    const bool needsQuotes = std::any_of(name.cbegin(), name.cend(), [](QChar c) { return specials.contains(c); });
    if (!needsQuotes)
        return name + QStringLiteral(" <") + address + u'>';
    QString quoted = name;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + quoted + QStringLiteral("\" <") + address + u'>';
}

QString bareEmail(const QString &text)
{
    QStringView address = text::trimmedWhitespaceAndNewlinesView(text);
    const qsizetype open = address.indexOf(u'<');
    const qsizetype close = address.lastIndexOf(u'>');
    if (open >= 0 && close > open)
        address = text::trimmedWhitespaceAndNewlinesView(address.sliced(open + 1, close - open - 1));
    return text::lowercased(address);
}

bool isUsableAddress(const QString &address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    if (at <= 0)
        return false;
    const QStringView domain = QStringView(address).sliced(at + 1);
    return domain.contains(u'.') && !domain.startsWith(u'.') && !domain.endsWith(u'.');
}

void CandidateSet::consider(const QString &name, const QString &email, PersonSource source)
{
    QString address = bareEmail(email);
    if (!isUsableAddress(address))
        return;
    QString cleaned = cleanedDisplayName(name, address);
    const auto held = m_positions.constFind(address);
    if (held != m_positions.cend()) {
        Candidate &candidate = m_candidates[*held];
        if (candidate.suggestion.displayName.isEmpty() && !cleaned.isEmpty())
            candidate = makeCandidate(std::move(address), std::move(cleaned), source);
        return;
    }
    m_positions.insert(address, m_candidates.size());
    m_candidates.append(makeCandidate(std::move(address), std::move(cleaned), source));
}

const Candidate *CandidateSet::find(const QString &bareAddress) const
{
    const auto held = m_positions.constFind(bareAddress);
    return held == m_positions.cend() ? nullptr : &m_candidates[*held];
}

Pool gather(const QList<MailPerson> &people, const QList<MailMessage> &messages,
            const ContactSuggestions::AddressParser &parse)
{
    Pool pool;
    ContactSuggestions::forEachParty(people, messages, parse, true,
                                     [&](const QString &name, const QString &email, PersonSource source) {
                                         pool.mail.consider(name, email, source);
                                     });
    return pool;
}

QList<PersonSuggestion> matching(const QString &query, const QStringList &draftFields, const Pool &pool,
                                 const QStringList &history, const QSet<QString> &excluding,
                                 const QSet<QString> &ownEmails, qsizetype limit)
{
    Query typed;
    typed.words = wordsOf(text::lowercased(text::trimmedWhitespaceAndNewlines(query)));
    if (typed.words.isEmpty() || limit <= 0)
        return {};
    typed.phrase = typed.words.join(u' ');
    typed.joined = typed.words.join(QString());
    const QSet<QString> blocked = normalizedSet(excluding) | normalizedSet(ownEmails);

    const CandidateSet draft = candidatesOfTexts(draftFields);
    const CandidateSet recent = candidatesOfTexts(history);

    struct Scored {
        int tier;
        const Candidate *candidate;
    };
    QList<Scored> scored;
    const auto score = [&](const Candidate &candidate) {
        if (candidate.automated)
            return;
        if (const std::optional<int> tier = rank(typed, candidate); tier && !blocked.contains(candidate.suggestion.email))
            scored.append({*tier, &candidate});
    };
    // The pool is walked as it is, except for the few addresses the draft or the recent
    // recipients also hold: those are scored once, in the form the merge gives them.
    const bool mergeNeeded = !draft.candidates().isEmpty() || !recent.candidates().isEmpty();
    for (const Candidate &candidate : pool.mail.candidates()) {
        if (candidate.automated || !candidate.haystack.contains(typed.words.front()))
            continue;
        if (mergeNeeded && (draft.find(candidate.suggestion.email) || recent.find(candidate.suggestion.email)))
            continue;
        score(candidate);
    }
    for (const CandidateSet *set : {&draft, &recent}) {
        for (const Candidate &candidate : set->candidates()) {
            const QString &address = candidate.suggestion.email;
            if (set == &recent && draft.find(address))
                continue;
            score(*merged(address, draft, pool.mail, recent));
        }
    }

    const auto better = [](const Scored &a, const Scored &b) {
        if (a.tier != b.tier)
            return a.tier < b.tier;
        const bool aNamed = !a.candidate->suggestion.displayName.isEmpty();
        const bool bNamed = !b.candidate->suggestion.displayName.isEmpty();
        if (aNamed != bNamed)
            return aNamed;
        if (const int byKey = codePointCompare(a.candidate->sortKey, b.candidate->sortKey); byKey != 0)
            return byKey < 0;
        return codePointCompare(a.candidate->suggestion.email, b.candidate->suggestion.email) < 0;
    };
    const qsizetype kept = std::min(limit, scored.size());
    std::partial_sort(scored.begin(), scored.begin() + kept, scored.end(), better);

    QList<PersonSuggestion> suggestions;
    suggestions.reserve(kept);
    for (qsizetype i = 0; i < kept; ++i)
        suggestions.append(scored[i].candidate->suggestion);
    return suggestions;
}

QList<PersonSuggestion> matching(const QString &query, const QStringList &draftFields, const QList<MailPerson> &people,
                                 const QList<MailMessage> &messages, const QStringList &history,
                                 const QSet<QString> &excluding, const QSet<QString> &ownEmails, qsizetype limit)
{
    const ContactSuggestions::AddressParser parse = [parsed = QList<MessageRowText::AddressEntry>()](
                                                        const QString &text) mutable -> const QList<MessageRowText::AddressEntry> & {
        parsed = PeopleStore::parseAddresses(text);
        return parsed;
    };
    return matching(query, draftFields, gather(people, messages, parse), history, excluding, ownEmails, limit);
}

QString displayEntry(const QString &entry, const QStringList &draftFields, const Pool &pool)
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(entry);
    if (trimmed.isEmpty())
        return entry;
    const QList<MessageRowText::AddressEntry> pairs = PeopleStore::parseAddresses(trimmed);
    if (pairs.isEmpty())
        return trimmed;
    const QString bare = bareEmail(pairs.front().email);
    if (!isUsableAddress(bare))
        return trimmed;
    const QString shown = text::trimmedWhitespaceAndNewlines(pairs.front().email);
    QString name = cleanedDisplayName(pairs.front().name, bare);
    if (name.isEmpty())
        name = knownName(bare, draftFields, pool);
    return entryText(name, shown);
}

QString displayEntry(const QString &entry, const QStringList &draftFields, const QList<MailPerson> &people,
                     const QList<MailMessage> &messages)
{
    const ContactSuggestions::AddressParser parse = [parsed = QList<MessageRowText::AddressEntry>()](
                                                        const QString &text) mutable -> const QList<MessageRowText::AddressEntry> & {
        parsed = PeopleStore::parseAddresses(text);
        return parsed;
    };
    return displayEntry(entry, draftFields, gather(people, messages, parse));
}

} // namespace tavix::ComposeAddressSuggestions
