// The speech platform's universal phone converter: its class id and the
// map of its universal phone set, as the converter's registry token carries
// them. The map pairs each phone symbol with its IPA rendering: UTF-16 code
// points in hexadecimal, four digits each, run together when a phone is
// written with several characters; pairs and their halves are separated by
// blanks.
#pragma once

namespace platform {

inline constexpr char16_t kUniversalPhoneConverterClsid[] = u"{9185F743-1143-4C28-86B5-BFF14F20E5C8}";

inline constexpr char16_t kUniversalPhoneMap[] =
    // Vowels.
    u"I 0069 Y 0079 IX 0268 YX 0289 UU 026F U 0075 IH 026A YH 028F UH 028A E 0065 EU 00F8 EX 0258 OX 0275"
    u" OU 0264 O 006F AX 0259 EH 025B OE 0153 ER 025C UR 025E AH 028C AO 0254 AE 00E6 AEX 0250 A 0061"
    u" AOE 0276 AA 0251 Q 0252"
    // Nasal vowels.
    u" AN 00610303 EN 00650303 ON 006F0303 OEN 01530303"
    // Diphthongs, with the tie bar where the map writes one.
    u" EI 006503610069 AI 0061026A OI 0254026A AU 0061028A OW 006F028A IA 026A0259 EA 025B0259 UA 028A0259"
    u" EHX 025B03610259 UWX 007503610259 OWX 006F03610259 AOX 025403610259"
    // Plosives.
    u" P 0070 B 0062 T 0074 D 0064 TR 0288 DR 0256 CT 0063 JD 025F K 006B G 0067 QT 0071 QD 0262 QX 0294"
    // Nasals.
    u" M 006D MF 0271 N 006E NR 0273 NJ 0272 NG 014B QN 0274"
    // Trills and taps.
    u" BB 0299 RR 0072 RRR 0280 DX 027E DXR 027D"
    // Fricatives.
    u" PH 0278 BH 03B2 F 0066 V 0076 TH 03B8 DH 00F0 S 0073 Z 007A SH 0283 ZH 0292 SR 0282 ZR 0290 C 00E7"
    u" CJ 029D X 0078 GH 0263 QH 03C7 RH 0281 HH 0127 HG 0295 H 0068 HZ 0266"
    // Lateral fricatives, approximants and the syllabic lateral.
    u" LSH 026C LZH 026E VA 028B RA 0279 R 027B J 006A GA 0270 L 006C LR 026D LJ 028E GL 029F EL 006C0329"
    // Affricates and double articulations, with the tie bar.
    u" TS 007403610073 DZ 00640361007A CH 007403610283 JH 006403610292 TSJ 007403610255 DZJ 006403610291"
    u" TSR 028803610282 DZR 025603610290 PF 007003610066 KP 006B03610070 GB 006703610062"
    // Other consonants.
    u" W 0077 WH 028D WJ 0265 ESH 029C EZH 02A2 ET 02A1 SC 0255 ZC 0291 DXL 027A SHX 0267 LV 026B"
    // Clicks (the map has two blanks before NCK3), implosives and ejectives.
    u" CLB 0298 CLD 01C0 CLP 01C3 CLT 01C2 CLL 01C1  NCK3 0297 BIM 0253 DIM 0257 JIM 0284 GIM 0260 QIM 029B"
    u" EJC 02BC PEJ 007002BC TEJ 007402BC KEJ 006B02BC SEJ 007302BC"
    // Diacritics and tie bars.
    u" VLS 0325 VCD 032C ASP 02B0 MRD 0339 LRD 031C ADV 031F RET 0320 CEN 0308 MCN 033D SYL 0329 NSY 032F"
    u" RHZ 02DE BVD 0324 CVD 0330 LGL 033C LBZ 02B7 PZD 02B2 VZD 02E0 FZD 02E4 VFZ 0334 RAI 031D LOW 031E"
    u" ATR 0318 RTR 0319 DNT 032A APC 033A LMN 033B NSL 0303 NSR 207F LTR 02E1 NAR 031A TIE 0361 TIB 035C"
    // Stress, length and boundaries.
    u" S1 02C8 S2 02CC LNG 02D0 HLG 02D1 XSH 0306 _| 007C _|| 2016 . 002E _^ 203F"
    // Tone letters and tone marks.
    u" XHT 02E5 T4 02E6 T3 02E7 T2 02E8 T1 02E9 T5 030B HT 0301 MT 0304 LT 0300 XLT 030F DST A71C UST A71B"
    u" RT 030C FT 0302 HRT 1DC4 LRT 1DC5 RFT 1DC8 GR 2197 GF 2198 T15 02E902E5 T51 02E502E9 T45 02E602E5"
    u" T12 02E902E8 T343 02E702E602E7"
    // Pauses and boundaries of the text.
    u" _! 0021 _, 002C _? 003F _# 0023 _SIL 005F"
    // Rhotic vowels and the curly-tail ezh.
    u" ERR 025D AXR 025A ZHJ 0293";

} // namespace platform
