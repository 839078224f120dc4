#pragma once

// The rows of the message list without copies of the messages: positions into the store's array,
// read through it. Taking a row costs nothing, so a list of tens of thousands of rows is made in a
// frame. A list can also own its messages (rows handed in whole), for callers that have no array.
//
// Positions are only valid while the array keeps its shape; the store drops such a list whenever
// the array changes other than in place.

#include "core/model/MailModels.h"

#include <QList>

#include <iterator>

namespace tavix {

class MessageRows {
public:
    MessageRows() = default;
    // Rows read through `array`, which must outlive the rows and keep its shape.
    MessageRows(const QList<MailMessage> &array, QList<qsizetype> positions)
        : m_array(&array), m_positions(std::move(positions))
    {
    }
    // Rows that own their messages.
    explicit MessageRows(QList<MailMessage> messages) : m_own(std::move(messages)) {}

    bool ownsMessages() const { return m_array == nullptr; }
    qsizetype size() const { return m_array ? m_positions.size() : m_own.size(); }
    bool isEmpty() const { return size() == 0; }
    bool empty() const { return isEmpty(); }
    const MailMessage &operator[](qsizetype row) const { return m_array ? (*m_array)[m_positions[row]] : m_own[row]; }
    const MailMessage &at(qsizetype row) const { return (*this)[row]; }
    const MailMessage &first() const { return (*this)[0]; }
    // The array position of each row; empty for rows that own their messages.
    const QList<qsizetype> &positions() const { return m_positions; }
    // Repoints every row; the caller keeps the shape.
    void setPositions(QList<qsizetype> positions) { m_positions = std::move(positions); }
    QList<MailMessage> &ownMessages() { return m_own; }
    // Copies of the rows' messages.
    QList<MailMessage> toList() const;
    // The same rows without having been computed again.
    bool isSharedWith(const MessageRows &other) const
    {
        return m_array == other.m_array && m_positions.isSharedWith(other.m_positions) && m_own.isSharedWith(other.m_own);
    }

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = MailMessage;
        using difference_type = qsizetype;
        using pointer = const MailMessage *;
        using reference = const MailMessage &;

        const_iterator() = default;
        const_iterator(const MessageRows *rows, qsizetype row) : m_rows(rows), m_row(row) {}
        reference operator*() const { return (*m_rows)[m_row]; }
        pointer operator->() const { return &(*m_rows)[m_row]; }
        reference operator[](difference_type n) const { return (*m_rows)[m_row + n]; }
        const_iterator &operator++() { ++m_row; return *this; }
        const_iterator operator++(int) { const_iterator was = *this; ++m_row; return was; }
        const_iterator &operator--() { --m_row; return *this; }
        const_iterator operator--(int) { const_iterator was = *this; --m_row; return was; }
        const_iterator &operator+=(difference_type n) { m_row += n; return *this; }
        const_iterator &operator-=(difference_type n) { m_row -= n; return *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b) { return a.m_row - b.m_row; }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a.m_row == b.m_row; }
        friend auto operator<=>(const const_iterator &a, const const_iterator &b) { return a.m_row <=> b.m_row; }

    private:
        const MessageRows *m_rows = nullptr;
        qsizetype m_row = 0;
    };
    using iterator = const_iterator;
    using value_type = MailMessage;
    using size_type = qsizetype;

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    const QList<MailMessage> *m_array = nullptr;
    QList<qsizetype> m_positions;
    QList<MailMessage> m_own;
};

} // namespace tavix
