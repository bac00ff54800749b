#pragma once
// An ordered list of texts, each with an optional object pointer that the list does not own.
//
// Lookup: indexOf compares exactly, or ignoring the case of ASCII letters when the list is
// case-insensitive (the default). Other bytes always compare exactly.
//
// Line text: setText splits at CR, LF or CR LF; a final line break adds no empty line.
// text() writes every line followed by LF.
//
// Comma text:
//   writing: items joined with ","; an item that contains a character with code 1 to 32, a
//     double quote or a comma is enclosed in double quotes with inner quotes doubled. A list
//     of exactly one empty item is written as "" (two quotes); an empty list as nothing.
//   reading: clears the list; skips codes 1 to 32; reads an item, either quoted (doubled
//     quotes become one; an unclosed quote runs to the end) or up to the next code 1 to 32
//     or comma; skips codes 1 to 32; a comma is skipped with the codes 1 to 32 after it, and
//     a comma at the very end adds one empty item. Unquoted items thus split at spaces too.
//
// Indexes out of range raise EQdatError "List index out of bounds (<index>)".
#include <string>
#include <string_view>
#include <vector>

namespace qdat {

class TStringList {
public:
    explicit TStringList(bool caseSensitive = false) : caseSensitive_(caseSensitive) {}

    bool caseSensitive() const { return caseSensitive_; }
    void setCaseSensitive(bool value) { caseSensitive_ = value; }

    int count() const { return static_cast<int>(items_.size()); }
    bool empty() const { return items_.empty(); }

    const std::string& get(int index) const;
    const std::string& operator[](int index) const { return get(index); }
    void set(int index, std::string value);
    void* object(int index) const;
    template <class T>
    T* objectAs(int index) const { return static_cast<T*>(object(index)); }
    void setObject(int index, void* object);

    // Returns the index of the new entry.
    int add(std::string value, void* object = nullptr);
    void insert(int index, std::string value, void* object = nullptr);
    void erase(int index);
    void clear() { items_.clear(); }
    void addStrings(const TStringList& other);

    // First entry equal to value under the list's comparison, -1 if none.
    int indexOf(std::string_view value) const;
    int indexOfObject(const void* object) const;

    std::string text() const;
    void setText(std::string_view text);
    std::string commaText() const;
    void setCommaText(std::string_view text);

    bool operator==(const TStringList& other) const = default;

private:
    struct Item {
        std::string value;
        void* object = nullptr;
        bool operator==(const Item&) const = default;
    };
    void checkIndex(int index) const;
    bool sameText(std::string_view a, std::string_view b) const;

    std::vector<Item> items_;
    bool caseSensitive_;
};

}  // namespace qdat
