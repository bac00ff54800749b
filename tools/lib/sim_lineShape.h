#pragma once
// How the simulator writes its lines: the member order of a measurement (with or without
// "id"), spaces between tokens, the line end, the form of scalar numbers and of counts, and a
// byte-order mark. Every shape reads back to the same values; the default is the acquisition
// system's own form.
#include <string>
#include <string_view>
#include <vector>

namespace qdat {

class TTextBuffer;

enum class TSimMember { smId, smEID, smVT, smV };

enum class TSimNumberForm {
    nfPlain,     // 47.1234915, 1412
    nfExponent,  // 4.712349150e+01, 1.412000000e+03: ten significant digits or more
    nfMixed,     // each value in one of several JSON forms, drawn at random (see numberVariant)
};

struct TSimLineShape {
    std::vector<TSimMember> members{TSimMember::smId, TSimMember::smEID, TSimMember::smVT, TSimMember::smV};
    bool spaces = false;  // a space after every ":" and "," between tokens
    bool crlf = false;
    TSimNumberForm numbers = TSimNumberForm::nfPlain;
    bool decimalCounts = false;  // counts as writers of floating-point arrays have them: 12.0
    bool byteOrderMark = false;  // the file starts with the UTF-8 one

    bool hasId() const;
};

// "vT,eID,v" and the like: "vT", "eID" and "v" once each, "id" at most once (left out: lines
// without it). Throws EQdatError naming the text otherwise.
std::vector<TSimMember> parseMemberOrder(std::string_view text);
// Throws EQdatError unless the order is one parseMemberOrder accepts.
void checkMemberOrder(const std::vector<TSimMember>& members);
const char* memberName(TSimMember member);

// The forms a value may take in nfMixed; writeNumber takes one of them.
constexpr int cNumberVariants = 4;

// Writes the decimal number `plain` (as std::to_chars writes it in fixed form: optional "-",
// digits, optional "." and digits) as the same number in another JSON form:
//   0: unchanged                              47.1234915     1412    10
//   1: ten or more significant digits, e+XX    4.712349150e+01 1.412000000e+03
//   2: shortest digits, "E", no "+"           4.71234915E1   1.412E3 1E1
//   3: whole digits, exponent                 471234915e-7   1412e0  1e1
void writeNumber(TTextBuffer& out, std::string_view plain, int variant);

}  // namespace qdat
