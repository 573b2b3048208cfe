// A byte string of fixed capacity, as DOS programs of this kind keep their texts.
//
// Capacity N lies between 1 and 255; the current length is kept beside the bytes.
// Positions count from 1. Every operation that would make the text longer than N keeps the
// first N bytes and drops the rest without any report. Nothing is allocated: a value is its
// own storage, so program-wide values of this type are constant-initialised. The bytes past the
// length are left as they are: a text made on the stack costs no clearing of its capacity.
#pragma once

#include <cstddef>
#include <cstdint>

template <uint16_t N>
struct BoundedString {
    static_assert(N >= 1 && N <= 255, "a BoundedString holds 1 to 255 bytes");

    static constexpr uint8_t Capacity = static_cast<uint8_t>(N);

    constexpr BoundedString() = default;

    // A NUL-terminated text, cut to the capacity. A constant one has every byte set, as the
    // compiler asks of a constant.
    constexpr BoundedString(const char* text) {
        Append(text);
        if (__builtin_is_constant_evaluated())
            for (uint16_t i = Size; i < N; ++i) Bytes[i] = '\0';
    }

    // A text of another capacity, cut to this one.
    template <uint16_t M>
    constexpr BoundedString(const BoundedString<M>& other) {
        Append(other.Data(), other.Length());
    }

    template <uint16_t M>
    constexpr BoundedString& operator=(const BoundedString<M>& other) {
        // Copying from oneself (same N) must not clear the source first.
        BoundedString copy(other);
        *this = copy;
        return *this;
    }
    constexpr BoundedString& operator=(const BoundedString&) = default;
    constexpr BoundedString(const BoundedString&) = default;

    constexpr uint8_t Length() const { return Size; }
    constexpr bool Empty() const { return Size == 0; }
    constexpr const char* Data() const { return Bytes; }

    // The byte at a position from 1; 0 outside the text.
    constexpr char At(uint16_t position) const {
        return (position >= 1 && position <= Size) ? Bytes[position - 1] : '\0';
    }

    // Replaces the byte at a position from 1; positions outside the text are ignored.
    constexpr void Set(uint16_t position, char c) {
        if (position >= 1 && position <= Size) Bytes[position - 1] = c;
    }

    constexpr void Clear() { Size = 0; }

    constexpr void Append(char c) {
        if (Size < N) Bytes[Size++] = c;
    }
    // One block copy rather than Append(char) per byte: a compiler optimising for size calls
    // that out of line for every byte.
    constexpr void Append(const char* bytes, uint16_t count) {
        uint16_t room = static_cast<uint16_t>(N - Size);
        if (count > room) count = room;
        if (__builtin_is_constant_evaluated()) {
            for (uint16_t i = 0; i < count; ++i) Bytes[Size + i] = bytes[i];
        } else {
            __builtin_memcpy(Bytes + Size, bytes, count);
        }
        Size = static_cast<uint8_t>(Size + count);
    }
    constexpr void Append(const char* text) {
        if (__builtin_is_constant_evaluated()) {
            for (; *text != '\0' && Size < N; ++text) Bytes[Size++] = *text;
        } else {
            size_t length = __builtin_strlen(text);
            Append(text, static_cast<uint16_t>(length < N ? length : N));
        }
    }
    template <uint16_t M>
    constexpr void Append(const BoundedString<M>& other) {
        Append(other.Data(), other.Length());
    }

    // Removes count bytes from a position from 1, as Pascal's Delete does: a position
    // outside the text removes nothing; a count past the end removes up to the end.
    constexpr void Delete(uint16_t position, uint16_t count) {
        if (position < 1 || position > Size || count == 0) return;
        uint16_t from = position - 1;
        uint16_t available = Size - from;
        if (count > available) count = available;
        for (uint16_t i = from; i + count < Size; ++i) Bytes[i] = Bytes[i + count];
        Size = static_cast<uint8_t>(Size - count);
    }

    // Keeps the first `length` bytes (no effect when the text is already shorter).
    constexpr void Truncate(uint16_t length) {
        if (length < Size) Size = static_cast<uint8_t>(length);
    }

    // The position (from 1) of the first occurrence of a NUL-terminated needle, 0 if none.
    // An empty needle is never found, as with Pascal's Pos.
    constexpr uint8_t Find(const char* needle) const {
        uint16_t n = 0;
        while (needle[n] != '\0') ++n;
        if (n == 0 || n > Size) return 0;
        for (uint16_t start = 0; start + n <= Size; ++start) {
            uint16_t i = 0;
            while (i < n && Bytes[start + i] == needle[i]) ++i;
            if (i == n) return static_cast<uint8_t>(start + 1);
        }
        return 0;
    }

    template <uint16_t M>
    constexpr bool operator==(const BoundedString<M>& other) const {
        if (Size != other.Length()) return false;
        for (uint16_t i = 0; i < Size; ++i)
            if (Bytes[i] != other.Data()[i]) return false;
        return true;
    }
    constexpr bool operator==(const char* text) const { return *this == BoundedString<255>(text); }

private:
    uint8_t Size = 0;
    char Bytes[N];
};
