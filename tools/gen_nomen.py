#!/usr/bin/env python3
"""Writes the nomenclature resource and the readable D300 mapping source.

    python3 tools/gen_nomen.py            # rewrites both files in the source tree
    python3 tools/gen_nomen.py --check    # exits 1 when the committed files differ

Outputs:
  src/velmora_saft/resources/nomen.json      nomenclatures copied into every project
  src/velmora_saft/fiscal/d300_mapping.json  tax code -> D300 rows; the build encodes it into nomen.bin

Currencies and countries come from Debian's iso-codes (JSON lists and their Romanian
translations: `apt-get install iso-codes`); everything else is kept in this file. The two outputs
share one tax-code table, so every (code, sheet) of the nomenclature has exactly one mapping row.
"""
import argparse
import gettext
import json
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NOMEN_OUT = ROOT / "src" / "velmora_saft" / "resources" / "nomen.json"
MAPPING_OUT = ROOT / "src" / "velmora_saft" / "fiscal" / "d300_mapping.json"
ISO_JSON = Path("/usr/share/iso-codes/json")
LOCALE_DIR = "/usr/share/locale"

# The edition date: the catalogue shows it as the nomenclature's version (day.month.year).
EDITION = "2026-12-17"
SOURCE = ("Ediția proprie a aplicației SAF-T Lumeris: monede și țări după ISO 4217 și ISO 3166-1 "
          "(iso-codes), unități de măsură după UN/ECE Rec. 20, tipuri de factură după UNTDID 1001, "
          "mecanisme de plată după UNTDID 4461, planul general de conturi (OMFP nr. 1802/2014); "
          "codurile de taxă și maparea lor pe rândurile D300 sunt alcătuite pentru aplicație")

START = "2022-01-01"        # first reporting period of SAF-T (D406)
NEW_RATES = "2025-08-01"    # 21 % and 11 % replace 19 %, 9 % and 5 %

# ---------------------------------------------------------------------------------------------
# Tax codes. Rate suffix of a code: 01 = 19 %, 02 = 9 %, 03 = 5 %, 04 = 21 %, 05 = 11 %
# (families 3009 and 3091 use 06 = 21 % and 07 = 11 %).
#
# Rows of a rate on the form before 1 August 2025: 19 % -> 9 / 12.1 / 24 / 27.1,
# 9 % -> 10 / 12.2 / 25 / 27.2, 5 % -> 11 / 12.3 / 26 / 27.3. On the current form:
# 21 % -> 9 / 12.1 / 24 / 27.1, 11 % -> 10 / 12.2 / 25 / 27.2, 19 % -> 9.1 / 12.3 / 24.1 / 27.3,
# 9 % -> 10.1 / 12.4 / 25.1 / 27.4, 5 % -> 11.1 / 12.5 / 26 / 27.5. A code of a new rate has no
# row on the old form where the row depends on the rate.
# ---------------------------------------------------------------------------------------------

S_LIV = "Livrări"
S_ACH = "Achiziții - deducere integrală"
S_SPEC = "Achiziții intracomunitare speciale"
S_PRO = "Achiziții - pro-rata"
S_LIM = "Achiziții - deducere limitată"
S_FARA = "Achiziții - fără drept de deducere"
S_INC = "Achiziții - TVA la încasare"

RATE_BY_SUFFIX = {"01": 19, "02": 9, "03": 5, "04": 21, "05": 11}
RATE_BY_SUFFIX_6_7 = {"01": 19, "02": 9, "03": 5, "06": 21, "07": 11}

# Domestic purchase rows per rate: (current form, old form).
PURCHASE_ROWS = {19: ("24.1", "24"), 9: ("25.1", "25"), 5: ("26", "26"), 21: ("24", ""), 11: ("25", "")}
# Simplification measures (reverse charge inside Romania), collected and deductible side.
SIMPLIFIED_ROWS = {
    19: ("12.3/27/27.3", "12.1/27/27.1"),
    9: ("12.4/27/27.4", "12.2/27/27.2"),
    5: ("12.5/27/27.5", "12.3/27/27.3"),
    21: ("12.1/27/27.1", ""),
    11: ("12.2/27/27.2", ""),
}

TAX_CODES = []


def _add(code, sheet, kind, rate, description, d300, d300_old=None):
    new_rate = rate in (21, 11)
    TAX_CODES.append({
        "code": code,
        "sheet": sheet,
        "kind": kind,
        "rate": rate,
        "description": description,
        "start": NEW_RATES if new_rate else START,
        "end": "",
        "_d300": d300,
        "_d300_old": d300 if d300_old is None else d300_old,
    })


def _pct(rate):
    return f", cota {rate}%"


def _sales():
    s = lambda code, rate, text, rows, old=None: _add(code, S_LIV, "L", rate, text, rows, old)
    s("310301", 0, "Livrări intracomunitare de bunuri scutite (art. 294 alin. (2) lit. a) și d))", "1")
    s("310302", 0, "Regularizări privind livrările intracomunitare de bunuri scutite", "2")
    s("310303", 0, "Livrări de bunuri cu locul livrării în afara României", "3")
    s("310304", 0, "Prestări de servicii cu locul prestării în afara României, altele decât cele de la rd. 3.1", "3")
    s("310305", 0, "Livrări intracomunitare scutite de mijloace de transport noi (art. 294 alin. (2) lit. b))", "3")
    s("310306", 0, "Livrări intracomunitare scutite de produse accizabile (art. 294 alin. (2) lit. c))", "3")
    s("310307", 0, "Prestări de servicii intracomunitare nescutite în statul membru în care taxa este datorată", "3/3.1")
    s("310308", 0, "Regularizări privind prestările de servicii intracomunitare", "4")
    for code, rate in (("310344", 21), ("310309", 19)):
        new, old = ("9", "") if rate == 21 else ("9.1", "9")
        s(code, rate, "Livrări de bunuri și prestări de servicii taxabile" + _pct(rate), new, old)
    for code, rate in (("310350", 21), ("310335", 19)):
        new, old = ("9", "") if rate == 21 else ("9.1", "9")
        s(code, rate, "Avansuri încasate pentru livrări de bunuri și prestări de servicii taxabile" + _pct(rate),
          new, old)
    s("310351", 11, "Livrări de bunuri și prestări de servicii taxabile" + _pct(11), "10", "")
    s("310354", 11, "Avansuri încasate pentru livrări de bunuri și prestări de servicii taxabile" + _pct(11),
      "10", "")
    s("310310", 9, "Livrări de bunuri și prestări de servicii taxabile" + _pct(9), "10.1", "10")
    s("310311", 5, "Livrări de bunuri și prestări de servicii taxabile" + _pct(5), "11.1", "11")
    s("310312", 0, "Livrări de bunuri și prestări de servicii supuse măsurilor de simplificare (taxare inversă)", "13")
    s("310313", 0, "Livrări scutite cu drept de deducere: exporturi și operațiuni asimilate exporturilor", "14")
    s("310314", 0, "Alte livrări de bunuri și prestări de servicii scutite cu drept de deducere", "14")
    s("310341", 0, "Livrări de bunuri scutite cu drept de deducere conform art. 294 alin. (5)", "14.1")
    s("310342", 0, "Prestări de servicii scutite cu drept de deducere conform art. 294 alin. (5)", "14.1")
    s("310326", 0, "Livrări de bunuri și prestări de servicii scutite fără drept de deducere (art. 292)", "15")
    for code, rate in (("310345", 21), ("310315", 19), ("310352", 11), ("310316", 9), ("310318", 5)):
        s(code, rate, "Regularizări de taxă colectată" + _pct(rate), "16")
    s("310916", None, "Regularizări de taxă colectată pentru ajustarea bazei de impozitare (art. 287)", "16")
    s("310320", None, "Vânzări intracomunitare de bunuri la distanță către persoane neimpozabile din UE", "17")
    s("310328", None, "Servicii de telecomunicații, radiodifuziune, televiziune și electronice (TBE) "
                      "către persoane neimpozabile din UE", "17")
    s("310346", None, "Vânzări intracomunitare la distanță facilitate prin interfețe electronice", "17")
    s("310356", None, "Vânzări la distanță de bunuri importate din afara UE", "17")
    s("310321", None, "Regularizări privind vânzările la distanță și serviciile TBE", "18")


def _purchases():
    def family(prefix, sheet, text, rows, suffixes=RATE_BY_SUFFIX, only=None):
        for suffix, rate in suffixes.items():
            code = prefix + suffix
            if only is not None and code not in only:
                continue
            new, old = rows(rate) if callable(rows) else (rows, rows)
            _add(code, sheet, "A", rate, text + _pct(rate), new, old)

    domestic = lambda rate: PURCHASE_ROWS[rate]
    simplified = lambda rate: SIMPLIFIED_ROWS[rate]

    # Purchases with full deduction.
    family("3001", S_ACH, "Achiziții intracomunitare de bunuri, taxare inversă", "5/20")
    family("3002", S_ACH, "Achiziții intracomunitare de bunuri de la furnizori înregistrați în scopuri de TVA în UE, "
                          "taxare inversă", "5/5.1/20/20.1")
    family("3004", S_ACH, "Regularizări privind achizițiile intracomunitare de bunuri", "6/21")
    family("3005", S_ACH, "Achiziții de servicii de la prestatori stabiliți în afara UE, taxare inversă", "7/22")
    family("3006", S_ACH, "Achiziții de bunuri de la furnizori nestabiliți în România, taxare inversă", "7/22")
    family("3007", S_ACH, "Achiziții intracomunitare de servicii, taxare inversă", "7/7.1/22/22.1")
    family("3008", S_ACH, "Regularizări privind achizițiile intracomunitare de servicii", "8/23")
    family("3009", S_ACH, "Achiziții supuse măsurilor de simplificare (taxare inversă)", simplified,
           RATE_BY_SUFFIX_6_7)
    family("3011", S_ACH, "Achiziții de bunuri și servicii taxabile", domestic)
    family("3012", S_ACH, "Importuri de bunuri cu TVA plătită în vamă", domestic)
    _add("308302", S_ACH, "A", 0, "Achiziții de bunuri și servicii scutite de taxă sau neimpozabile", "30")
    _add("308303", S_ACH, "A", 0, "Achiziții de servicii intracomunitare scutite de taxă", "30.1")
    family("3091", S_ACH, "Regularizări de taxă dedusă", "34", RATE_BY_SUFFIX_6_7)

    # New means of transport and excise goods bought within the EU.
    _add("320101", S_SPEC, "A", 19, "Achiziții intracomunitare de mijloace de transport noi" + _pct(19), "5/20")
    _add("320201", S_SPEC, "A", 19, "Achiziții intracomunitare de produse accizabile" + _pct(19), "5/20")
    _add("320401", S_SPEC, "A", 19, "Regularizări privind achizițiile intracomunitare de mijloace de transport noi "
                                    "și produse accizabile" + _pct(19), "6/21")

    # Purchases for mixed activities (deduction by pro-rata).
    pro = " (pro-rata)"
    family("3402", S_PRO, "Achiziții intracomunitare de bunuri de la furnizori înregistrați în scopuri de TVA în UE"
                          + pro, "5/5.1/20/20.1", only={"340201"})
    family("3403", S_PRO, "Achiziții intracomunitare de bunuri, taxare inversă" + pro, "5/20",
           only={"340301", "340302", "340303"})
    family("3404", S_PRO, "Regularizări privind achizițiile intracomunitare de bunuri" + pro, "6/21", only={"340401"})
    family("3405", S_PRO, "Achiziții de servicii de la prestatori stabiliți în afara UE" + pro, "7/22",
           only={"340501"})
    family("3406", S_PRO, "Achiziții de bunuri de la furnizori nestabiliți în România" + pro, "7/22",
           only={"340601"})
    family("3407", S_PRO, "Achiziții intracomunitare de servicii" + pro, "7/7.1/22/22.1", only={"340701"})
    family("3408", S_PRO, "Regularizări privind achizițiile intracomunitare de servicii" + pro, "8/23",
           only={"340801"})
    family("3411", S_PRO, "Achiziții de bunuri și servicii taxabile" + pro, domestic,
           only={"341101", "341104", "341105"})
    family("3412", S_PRO, "Importuri de bunuri cu TVA plătită în vamă" + pro, domestic, only={"341201", "341204"})
    family("3491", S_PRO, "Regularizări de taxă dedusă" + pro, "34", RATE_BY_SUFFIX_6_7, only={"349101"})

    # Deduction limited to 50 % (road vehicles and their costs, art. 298).
    family("3511", S_LIM, "Achiziții de bunuri și servicii cu deducere limitată la 50% (art. 298)", domestic)

    # Purchases for operations without the right of deduction.
    fara = " (fără drept de deducere)"
    family("3601", S_FARA, "Achiziții intracomunitare de bunuri, taxare inversă" + fara, "5/20",
           only={"360101", "360102", "360103"})
    family("3602", S_FARA, "Achiziții intracomunitare de bunuri de la furnizori înregistrați în scopuri de TVA în UE"
                           + fara, "5/5.1/20/20.1", only={"360201"})
    family("3604", S_FARA, "Regularizări privind achizițiile intracomunitare de bunuri" + fara, "6/21",
           only={"360401"})
    family("3606", S_FARA, "Achiziții de bunuri de la furnizori nestabiliți în România" + fara, "7/22",
           only={"360604", "360605"})
    family("3607", S_FARA, "Achiziții intracomunitare de servicii" + fara, "7/7.1/22/22.1",
           only={"360701", "360704", "360705"})
    family("3608", S_FARA, "Regularizări privind achizițiile intracomunitare de servicii" + fara, "8/23",
           only={"360805"})
    family("3611", S_FARA, "Achiziții de bunuri și servicii taxabile" + fara, domestic)
    family("3612", S_FARA, "Importuri de bunuri cu TVA plătită în vamă" + fara, domestic, only={"361204", "361205"})
    _add("368302", S_FARA, "A", 0, "Achiziții de bunuri și servicii scutite de taxă sau neimpozabile" + fara, "30")

    # Cash accounting of VAT: the tax becomes deductible when the invoice is paid.
    family("3911", S_INC, "Achiziții de bunuri și servicii taxabile în sistemul TVA la încasare", domestic)


_sales()
_purchases()

# ---------------------------------------------------------------------------------------------
# Chart of accounts (OMFP nr. 1802/2014): synthetic accounts of the first and second degree.
# Where a first-degree account has second-degree accounts, an analytic account must start with one
# of them; every other account may be developed freely (4011 under 401, 6250001 under 625).
# ---------------------------------------------------------------------------------------------
CHART_1802 = """
101 Capital
1011 Capital subscris nevărsat
1012 Capital subscris vărsat
1015 Patrimoniul regiei
1016 Patrimoniul public
1017 Patrimoniul privat
1018 Patrimoniul institutelor naționale de cercetare-dezvoltare
103 Alte elemente de capitaluri proprii
1031 Beneficii acordate angajaților sub forma instrumentelor de capitaluri proprii
1033 Diferențe de curs valutar în relație cu investiția netă într-o entitate străină
1038 Diferențe din modificarea valorii juste a activelor financiare disponibile în vederea vânzării și alte elemente de capitaluri proprii
104 Prime de capital
1041 Prime de emisiune
1042 Prime de fuziune/divizare
1043 Prime de aport
1044 Prime de conversie a obligațiunilor în acțiuni
105 Rezerve din reevaluare
106 Rezerve
1061 Rezerve legale
1063 Rezerve statutare sau contractuale
1068 Alte rezerve
107 Diferențe de curs valutar din conversie
108 Interese care nu controlează
1081 Interese care nu controlează - rezultatul exercițiului financiar
1082 Interese care nu controlează - alte capitaluri proprii
109 Acțiuni proprii
1091 Acțiuni proprii deținute pe termen scurt
1092 Acțiuni proprii deținute pe termen lung
1095 Acțiuni proprii reprezentând titluri deținute de societatea absorbită la societatea absorbantă
117 Rezultatul reportat
1171 Rezultatul reportat reprezentând profitul nerepartizat sau pierderea neacoperită
1172 Rezultatul reportat provenit din adoptarea pentru prima dată a IAS, mai puțin IAS 29
1173 Rezultatul reportat provenit din modificările politicilor contabile
1174 Rezultatul reportat provenit din corectarea erorilor contabile
1175 Rezultatul reportat reprezentând surplusul realizat din rezerve din reevaluare
1176 Rezultatul reportat provenit din trecerea la aplicarea reglementărilor contabile conforme cu directivele europene
121 Profit sau pierdere
129 Repartizarea profitului
141 Câștiguri legate de vânzarea sau anularea instrumentelor de capitaluri proprii
1411 Câștiguri legate de vânzarea instrumentelor de capitaluri proprii
1412 Câștiguri legate de anularea instrumentelor de capitaluri proprii
149 Pierderi legate de emiterea, răscumpărarea, vânzarea, cedarea cu titlu gratuit sau anularea instrumentelor de capitaluri proprii
1491 Pierderi rezultate din vânzarea instrumentelor de capitaluri proprii
1495 Pierderi rezultate din reorganizări, care sunt determinate de anularea titlurilor deținute
1496 Pierderi rezultate din reorganizări de societăți, corespunzătoare activului net negativ al societății absorbite
1498 Alte pierderi legate de instrumentele de capitaluri proprii
151 Provizioane
1511 Provizioane pentru litigii
1512 Provizioane pentru garanții acordate clienților
1513 Provizioane pentru dezafectare imobilizări corporale și alte acțiuni similare legate de acestea
1514 Provizioane pentru restructurare
1515 Provizioane pentru pensii și obligații similare
1516 Provizioane pentru impozite
1517 Provizioane pentru terminarea contractului de muncă
1518 Alte provizioane
161 Împrumuturi din emisiuni de obligațiuni
1614 Împrumuturi externe din emisiuni de obligațiuni garantate de stat
1615 Împrumuturi externe din emisiuni de obligațiuni garantate de bănci
1617 Împrumuturi interne din emisiuni de obligațiuni garantate de stat
1618 Alte împrumuturi din emisiuni de obligațiuni
162 Credite bancare pe termen lung
1621 Credite bancare pe termen lung
1622 Credite bancare pe termen lung nerambursate la scadență
1623 Credite externe guvernamentale
1624 Credite bancare externe garantate de stat
1625 Credite bancare externe garantate de bănci
1626 Credite de la trezoreria statului
1627 Credite bancare interne garantate de stat
166 Datorii care privesc imobilizările financiare
1661 Datorii față de entitățile afiliate
1663 Datorii față de entitățile asociate și entitățile controlate în comun
167 Alte împrumuturi și datorii asimilate
168 Dobânzi aferente împrumuturilor și datoriilor asimilate
1681 Dobânzi aferente împrumuturilor din emisiuni de obligațiuni
1682 Dobânzi aferente creditelor bancare pe termen lung
1685 Dobânzi aferente datoriilor față de entitățile afiliate
1686 Dobânzi aferente datoriilor față de entitățile asociate și entitățile controlate în comun
1687 Dobânzi aferente altor împrumuturi și datorii asimilate
169 Prime privind rambursarea obligațiunilor și a altor datorii
1691 Prime privind rambursarea obligațiunilor
1692 Prime privind rambursarea altor datorii
201 Cheltuieli de constituire
203 Cheltuieli de dezvoltare
205 Concesiuni, brevete, licențe, mărci comerciale, drepturi și active similare
206 Active necorporale de explorare și evaluare a resurselor minerale
207 Fond comercial
2071 Fond comercial pozitiv
2075 Fond comercial negativ
208 Alte imobilizări necorporale
211 Terenuri și amenajări de terenuri
2111 Terenuri
2112 Amenajări de terenuri
212 Construcții
213 Instalații tehnice și mijloace de transport
2131 Echipamente tehnologice (mașini, utilaje și instalații de lucru)
2132 Aparate și instalații de măsurare, control și reglare
2133 Mijloace de transport
214 Mobilier, aparatură birotică, echipamente de protecție a valorilor umane și materiale și alte active corporale
215 Investiții imobiliare
216 Active corporale de explorare și evaluare a resurselor minerale
217 Active biologice productive
223 Instalații tehnice și mijloace de transport în curs de aprovizionare
224 Mobilier, aparatură birotică, echipamente de protecție a valorilor umane și materiale și alte active corporale în curs de aprovizionare
227 Active biologice productive în curs de aprovizionare
231 Imobilizări corporale în curs de execuție
235 Investiții imobiliare în curs de execuție
261 Acțiuni deținute la entitățile afiliate
262 Acțiuni deținute la entități asociate
263 Acțiuni deținute la entități controlate în comun
264 Titluri puse în echivalență
265 Alte titluri imobilizate
266 Certificate verzi amânate
267 Creanțe imobilizate
2671 Sume datorate de entitățile afiliate
2672 Dobânda aferentă sumelor datorate de entitățile afiliate
2673 Creanțe legate de interesele de participare
2674 Dobânda aferentă creanțelor legate de interesele de participare
2675 Împrumuturi acordate pe termen lung
2676 Dobânda aferentă împrumuturilor acordate pe termen lung
2677 Obligațiuni achiziționate cu ocazia emisiunilor efectuate de terți
2678 Alte creanțe imobilizate
2679 Dobânzi aferente altor creanțe imobilizate
269 Vărsăminte de efectuat pentru imobilizări financiare
2691 Vărsăminte de efectuat privind acțiunile deținute la entitățile afiliate
2692 Vărsăminte de efectuat privind acțiunile deținute la entități asociate
2693 Vărsăminte de efectuat privind acțiunile deținute la entități controlate în comun
2695 Vărsăminte de efectuat pentru alte imobilizări financiare
280 Amortizări privind imobilizările necorporale
2801 Amortizarea cheltuielilor de constituire
2803 Amortizarea cheltuielilor de dezvoltare
2805 Amortizarea concesiunilor, brevetelor, licențelor, mărcilor comerciale, drepturilor și activelor similare
2806 Amortizarea activelor necorporale de explorare și evaluare a resurselor minerale
2807 Amortizarea fondului comercial
2808 Amortizarea altor imobilizări necorporale
281 Amortizări privind imobilizările corporale
2811 Amortizarea amenajărilor de terenuri
2812 Amortizarea construcțiilor
2813 Amortizarea instalațiilor și mijloacelor de transport
2814 Amortizarea altor imobilizări corporale
2815 Amortizarea investițiilor imobiliare
2816 Amortizarea activelor corporale de explorare și evaluare a resurselor minerale
2817 Amortizarea activelor biologice productive
290 Ajustări pentru deprecierea imobilizărilor necorporale
2903 Ajustări pentru deprecierea cheltuielilor de dezvoltare
2905 Ajustări pentru deprecierea concesiunilor, brevetelor, licențelor, mărcilor comerciale, drepturilor și activelor similare
2906 Ajustări pentru deprecierea activelor necorporale de explorare și evaluare a resurselor minerale
2908 Ajustări pentru deprecierea altor imobilizări necorporale
291 Ajustări pentru deprecierea imobilizărilor corporale
2911 Ajustări pentru deprecierea amenajărilor de terenuri
2912 Ajustări pentru deprecierea construcțiilor
2913 Ajustări pentru deprecierea instalațiilor și mijloacelor de transport
2914 Ajustări pentru deprecierea altor imobilizări corporale
2915 Ajustări pentru deprecierea investițiilor imobiliare
2916 Ajustări pentru deprecierea activelor corporale de explorare și evaluare a resurselor minerale
2917 Ajustări pentru deprecierea activelor biologice productive
293 Ajustări pentru deprecierea imobilizărilor în curs de execuție
2931 Ajustări pentru deprecierea imobilizărilor corporale în curs de execuție
2935 Ajustări pentru deprecierea investițiilor imobiliare în curs de execuție
296 Ajustări pentru pierderea de valoare a imobilizărilor financiare
2961 Ajustări pentru pierderea de valoare a acțiunilor deținute la entitățile afiliate
2962 Ajustări pentru pierderea de valoare a acțiunilor deținute la entități asociate și entități controlate în comun
2963 Ajustări pentru pierderea de valoare a altor titluri imobilizate
2964 Ajustări pentru pierderea de valoare a sumelor datorate de entitățile afiliate
2965 Ajustări pentru pierderea de valoare a creanțelor legate de interesele de participare
2966 Ajustări pentru pierderea de valoare a împrumuturilor pe termen lung
2968 Ajustări pentru pierderea de valoare a altor creanțe imobilizate
301 Materii prime
302 Materiale consumabile
3021 Materiale auxiliare
3022 Combustibili
3023 Materiale pentru ambalat
3024 Piese de schimb
3025 Semințe și materiale de plantat
3026 Furaje
3028 Alte materiale consumabile
303 Materiale de natura obiectelor de inventar
308 Diferențe de preț la materii prime și materiale
321 Materii prime în curs de aprovizionare
322 Materiale consumabile în curs de aprovizionare
323 Materiale de natura obiectelor de inventar în curs de aprovizionare
326 Active biologice de natura stocurilor în curs de aprovizionare
327 Mărfuri în curs de aprovizionare
328 Ambalaje în curs de aprovizionare
331 Produse în curs de execuție
332 Servicii în curs de execuție
341 Semifabricate
345 Produse finite
346 Produse reziduale
347 Produse agricole
348 Diferențe de preț la produse
351 Materii și materiale aflate la terți
354 Produse aflate la terți
356 Active biologice de natura stocurilor aflate la terți
357 Mărfuri aflate la terți
358 Ambalaje aflate la terți
361 Active biologice de natura stocurilor
368 Diferențe de preț la active biologice de natura stocurilor
371 Mărfuri
378 Diferențe de preț la mărfuri
381 Ambalaje
388 Diferențe de preț la ambalaje
391 Ajustări pentru deprecierea materiilor prime
392 Ajustări pentru deprecierea materialelor
3921 Ajustări pentru deprecierea materialelor consumabile
3922 Ajustări pentru deprecierea materialelor de natura obiectelor de inventar
393 Ajustări pentru deprecierea producției în curs de execuție
394 Ajustări pentru deprecierea produselor
3941 Ajustări pentru deprecierea semifabricatelor
3945 Ajustări pentru deprecierea produselor finite
3946 Ajustări pentru deprecierea produselor reziduale
3947 Ajustări pentru deprecierea produselor agricole
395 Ajustări pentru deprecierea stocurilor aflate la terți
3951 Ajustări pentru deprecierea materiilor și materialelor aflate la terți
3952 Ajustări pentru deprecierea semifabricatelor aflate la terți
3953 Ajustări pentru deprecierea produselor finite aflate la terți
3954 Ajustări pentru deprecierea produselor reziduale aflate la terți
3955 Ajustări pentru deprecierea produselor agricole aflate la terți
3956 Ajustări pentru deprecierea activelor biologice de natura stocurilor aflate la terți
3957 Ajustări pentru deprecierea mărfurilor aflate la terți
3958 Ajustări pentru deprecierea ambalajelor aflate la terți
396 Ajustări pentru deprecierea activelor biologice de natura stocurilor
397 Ajustări pentru deprecierea mărfurilor
398 Ajustări pentru deprecierea ambalajelor
401 Furnizori
403 Efecte de plătit
404 Furnizori de imobilizări
405 Efecte de plătit pentru imobilizări
408 Furnizori - facturi nesosite
409 Furnizori - debitori
4091 Furnizori - debitori pentru cumpărări de bunuri de natura stocurilor
4092 Furnizori - debitori pentru prestări de servicii
4093 Avansuri acordate pentru imobilizări corporale
4094 Avansuri acordate pentru imobilizări necorporale
411 Clienți
4111 Clienți
4118 Clienți incerți sau în litigiu
413 Efecte de primit de la clienți
418 Clienți - facturi de întocmit
419 Clienți - creditori
421 Personal - salarii datorate
423 Personal - ajutoare materiale datorate
424 Prime reprezentând participarea personalului la profit
425 Avansuri acordate personalului
426 Drepturi de personal neridicate
427 Rețineri din salarii datorate terților
428 Alte datorii și creanțe în legătură cu personalul
4281 Alte datorii în legătură cu personalul
4282 Alte creanțe în legătură cu personalul
431 Asigurări sociale
4311 Contribuția unității la asigurările sociale
4312 Contribuția personalului la asigurările sociale
4313 Contribuția angajatorului pentru asigurările sociale de sănătate
4314 Contribuția angajaților pentru asigurările sociale de sănătate
4315 Contribuția de asigurări sociale
4316 Contribuția de asigurări sociale de sănătate
4318 Alte contribuții pentru asigurările sociale de sănătate
436 Contribuția asiguratorie pentru muncă
437 Ajutor de șomaj
4371 Contribuția unității la fondul de șomaj
4372 Contribuția personalului la fondul de șomaj
438 Alte datorii și creanțe sociale
4381 Alte datorii sociale
4382 Alte creanțe sociale
441 Impozitul pe profit și alte impozite
4411 Impozitul pe profit
4415 Impozitul specific unor activități
4418 Impozitul pe venit
442 Taxa pe valoarea adăugată
4423 TVA de plată
4424 TVA de recuperat
4426 TVA deductibilă
4427 TVA colectată
4428 TVA neexigibilă
444 Impozitul pe venituri de natura salariilor
445 Subvenții
4451 Subvenții guvernamentale
4452 Împrumuturi nerambursabile cu caracter de subvenții
4458 Alte sume primite cu caracter de subvenții
446 Alte impozite, taxe și vărsăminte asimilate
447 Fonduri speciale - taxe și vărsăminte asimilate
448 Alte datorii și creanțe cu bugetul statului
4481 Alte datorii față de bugetul statului
4482 Alte creanțe privind bugetul statului
451 Decontări între entitățile afiliate
4511 Decontări între entitățile afiliate
4518 Dobânzi aferente decontărilor între entitățile afiliate
453 Decontări cu entitățile asociate și entitățile controlate în comun
4531 Decontări cu entitățile asociate și entitățile controlate în comun
4538 Dobânzi aferente decontărilor cu entitățile asociate și entitățile controlate în comun
455 Sume datorate acționarilor/asociaților
4551 Acționari/asociați - conturi curente
4558 Acționari/asociați - dobânzi la conturi curente
456 Decontări cu acționarii/asociații privind capitalul
457 Dividende de plată
458 Decontări din operațiuni în participație
4581 Decontări din operațiuni în participație - pasiv
4582 Decontări din operațiuni în participație - activ
461 Debitori diverși
462 Creditori diverși
463 Creanțe reprezentând dividende repartizate în cursul exercițiului financiar
466 Decontări din operațiuni de fiducie
467 Datorii aferente distribuirilor interimare de dividende
471 Cheltuieli înregistrate în avans
472 Venituri înregistrate în avans
473 Decontări din operațiuni în curs de clarificare
475 Subvenții pentru investiții
4751 Subvenții guvernamentale pentru investiții
4752 Împrumuturi nerambursabile cu caracter de subvenții pentru investiții
4753 Donații pentru investiții
4754 Plusuri de inventar de natura imobilizărilor
4758 Alte sume primite cu caracter de subvenții pentru investiții
478 Venituri în avans aferente activelor primite prin transfer de la clienți
481 Decontări între unitate și subunități
482 Decontări între subunități
490 Ajustări pentru deprecierea creanțelor reprezentând avansuri acordate furnizorilor
4901 Ajustări pentru deprecierea creanțelor aferente cumpărărilor de bunuri de natura stocurilor
4902 Ajustări pentru deprecierea creanțelor aferente prestărilor de servicii
4903 Ajustări pentru deprecierea creanțelor aferente imobilizărilor corporale
4904 Ajustări pentru deprecierea creanțelor aferente imobilizărilor necorporale
491 Ajustări pentru deprecierea creanțelor - clienți
495 Ajustări pentru deprecierea creanțelor - decontări în cadrul grupului și cu acționarii/asociații
496 Ajustări pentru deprecierea creanțelor - debitori diverși
501 Acțiuni deținute la entitățile afiliate
505 Obligațiuni emise și răscumpărate
506 Obligațiuni
507 Certificate verzi primite
508 Alte investiții pe termen scurt și creanțe asimilate
5081 Alte titluri de plasament
5088 Dobânzi la obligațiuni și titluri de plasament
509 Vărsăminte de efectuat pentru investițiile pe termen scurt
5091 Vărsăminte de efectuat pentru acțiunile deținute la entitățile afiliate
5092 Vărsăminte de efectuat pentru alte investiții pe termen scurt
511 Valori de încasat
5112 Cecuri de încasat
5113 Efecte de încasat
5114 Efecte remise spre scontare
512 Conturi curente la bănci
5121 Conturi la bănci în lei
5124 Conturi la bănci în valută
5125 Sume în curs de decontare
518 Dobânzi
5186 Dobânzi de plătit
5187 Dobânzi de încasat
519 Credite bancare pe termen scurt
5191 Credite bancare pe termen scurt
5192 Credite bancare pe termen scurt nerambursate la scadență
5193 Credite externe guvernamentale
5194 Credite externe garantate de stat
5195 Credite externe garantate de bănci
5196 Credite de la trezoreria statului
5197 Credite interne garantate de stat
5198 Dobânzi aferente creditelor bancare pe termen scurt
531 Casa
5311 Casa în lei
5314 Casa în valută
532 Alte valori
5321 Timbre fiscale și poștale
5322 Bilete de tratament și odihnă
5323 Tichete și bonuri de valoare
5328 Alte valori
541 Acreditive
5411 Acreditive în lei
5414 Acreditive în valută
542 Avansuri de trezorerie
581 Viramente interne
591 Ajustări pentru pierderea de valoare a acțiunilor deținute la entitățile afiliate
595 Ajustări pentru pierderea de valoare a obligațiunilor emise și răscumpărate
596 Ajustări pentru pierderea de valoare a obligațiunilor
598 Ajustări pentru pierderea de valoare a altor investiții pe termen scurt și creanțe asimilate
601 Cheltuieli cu materiile prime
602 Cheltuieli cu materialele consumabile
6021 Cheltuieli cu materialele auxiliare
6022 Cheltuieli privind combustibilii
6023 Cheltuieli privind materialele pentru ambalat
6024 Cheltuieli privind piesele de schimb
6025 Cheltuieli privind semințele și materialele de plantat
6026 Cheltuieli privind furajele
6028 Cheltuieli privind alte materiale consumabile
603 Cheltuieli privind materialele de natura obiectelor de inventar
604 Cheltuieli privind materialele nestocate
605 Cheltuieli privind utilitățile
606 Cheltuieli privind activele biologice de natura stocurilor
607 Cheltuieli privind mărfurile
608 Cheltuieli privind ambalajele
609 Reduceri comerciale primite
611 Cheltuieli cu întreținerea și reparațiile
612 Cheltuieli cu redevențele, locațiile de gestiune și chiriile
613 Cheltuieli cu primele de asigurare
614 Cheltuieli cu studiile și cercetările
615 Cheltuieli cu pregătirea personalului
621 Cheltuieli cu colaboratorii
622 Cheltuieli privind comisioanele și onorariile
623 Cheltuieli de protocol, reclamă și publicitate
6231 Cheltuieli de protocol
6232 Cheltuieli de reclamă și publicitate
624 Cheltuieli cu transportul de bunuri și personal
625 Cheltuieli cu deplasări, detașări și transferări
626 Cheltuieli poștale și taxe de telecomunicații
627 Cheltuieli cu serviciile bancare și asimilate
628 Alte cheltuieli cu serviciile executate de terți
635 Cheltuieli cu alte impozite, taxe și vărsăminte asimilate
641 Cheltuieli cu salariile personalului
642 Cheltuieli cu avantajele în natură și tichetele acordate salariaților
6421 Cheltuieli cu avantajele în natură acordate salariaților
6422 Cheltuieli cu tichetele acordate salariaților
643 Cheltuieli cu remunerarea în instrumente de capitaluri proprii
644 Cheltuieli cu primele reprezentând participarea personalului la profit
645 Cheltuieli privind asigurările și protecția socială
6451 Cheltuieli privind contribuția unității la asigurările sociale
6452 Cheltuieli privind contribuția unității pentru ajutorul de șomaj
6453 Cheltuieli privind contribuția angajatorului pentru asigurările sociale de sănătate
6456 Cheltuieli privind contribuția unității la schemele de pensii facultative
6457 Cheltuieli privind contribuția unității la primele de asigurare voluntară de sănătate
6458 Alte cheltuieli privind asigurările și protecția socială
646 Cheltuieli privind contribuția asiguratorie pentru muncă
651 Cheltuieli din operațiuni de fiducie
6511 Cheltuieli ocazionate de constituirea fiduciei
6512 Cheltuieli din derularea operațiunilor de fiducie
6513 Cheltuieli din lichidarea operațiunilor de fiducie
652 Cheltuieli cu protecția mediului înconjurător
654 Pierderi din creanțe și debitori diverși
655 Cheltuieli din reevaluarea imobilizărilor corporale
658 Alte cheltuieli de exploatare
6581 Despăgubiri, amenzi și penalități
6582 Donații acordate
6583 Cheltuieli privind activele cedate și alte operațiuni de capital
6584 Cheltuieli cu sumele sau bunurile acordate ca sponsorizări
6585 Cheltuieli cu sumele datorate în baza contractelor de fiducie
6586 Cheltuieli reprezentând transferuri și contribuții datorate în baza unor acte normative speciale
6587 Cheltuieli privind calamitățile și alte evenimente similare
6588 Alte cheltuieli de exploatare
663 Pierderi din creanțe legate de participații
664 Cheltuieli privind investițiile financiare cedate
6641 Cheltuieli privind imobilizările financiare cedate
6642 Pierderi din investițiile pe termen scurt cedate
665 Cheltuieli din diferențe de curs valutar
6651 Diferențe nefavorabile de curs valutar legate de elementele monetare exprimate în valută
6652 Diferențe nefavorabile de curs valutar din evaluarea elementelor monetare care fac parte din investiția netă într-o entitate străină
666 Cheltuieli privind dobânzile
667 Cheltuieli privind sconturile acordate
668 Alte cheltuieli financiare
681 Cheltuieli de exploatare privind amortizările, provizioanele și ajustările pentru depreciere
6811 Cheltuieli de exploatare privind amortizarea imobilizărilor
6812 Cheltuieli de exploatare privind provizioanele
6813 Cheltuieli de exploatare privind ajustările pentru deprecierea imobilizărilor
6814 Cheltuieli de exploatare privind ajustările pentru deprecierea activelor circulante
6817 Cheltuieli de exploatare privind ajustările pentru deprecierea fondului comercial
6818 Cheltuieli de exploatare privind ajustările pentru deprecierea creanțelor reprezentând avansuri acordate furnizorilor
686 Cheltuieli financiare privind amortizările, provizioanele și ajustările pentru pierdere de valoare
6861 Cheltuieli privind actualizarea provizioanelor
6863 Cheltuieli financiare privind ajustările pentru pierderea de valoare a imobilizărilor financiare
6864 Cheltuieli financiare privind ajustările pentru pierderea de valoare a activelor circulante
6865 Cheltuieli financiare privind amortizarea primelor de rambursare a obligațiunilor și a altor datorii
6868 Cheltuieli financiare privind ajustările pentru pierderea de valoare a creanțelor reprezentând avansuri acordate furnizorilor
691 Cheltuieli cu impozitul pe profit
694 Cheltuieli cu impozitul pe profit rezultat din decontările în cadrul grupului fiscal în domeniul impozitului pe profit
695 Cheltuieli cu impozitul specific unor activități
697 Cheltuieli cu impozitul pe profit la nivelul impozitului minim pe cifra de afaceri
698 Cheltuieli cu impozitul pe venit și cu alte impozite care nu apar în elementele de mai sus
701 Venituri din vânzarea produselor finite, produselor agricole și a activelor biologice de natura stocurilor
7015 Venituri din vânzarea produselor finite
7017 Venituri din vânzarea produselor agricole
7018 Venituri din vânzarea activelor biologice de natura stocurilor
702 Venituri din vânzarea semifabricatelor
703 Venituri din vânzarea produselor reziduale
704 Venituri din servicii prestate
705 Venituri din studii și cercetări
706 Venituri din redevențe, locații de gestiune și chirii
707 Venituri din vânzarea mărfurilor
708 Venituri din activități diverse
709 Reduceri comerciale acordate
711 Venituri aferente costurilor stocurilor de produse
712 Venituri aferente costurilor serviciilor în curs de execuție
721 Venituri din producția de imobilizări necorporale
722 Venituri din producția de imobilizări corporale
725 Venituri din producția de investiții imobiliare
741 Venituri din subvenții de exploatare
7411 Venituri din subvenții de exploatare aferente cifrei de afaceri
7412 Venituri din subvenții de exploatare pentru materii prime și materiale
7413 Venituri din subvenții de exploatare pentru alte cheltuieli externe
7414 Venituri din subvenții de exploatare pentru plata personalului
7415 Venituri din subvenții de exploatare pentru asigurări și protecție socială
7416 Venituri din subvenții de exploatare pentru alte cheltuieli de exploatare
7417 Venituri din subvenții de exploatare în caz de calamități și alte evenimente similare
7418 Venituri din subvenții de exploatare pentru dobânda datorată
7419 Venituri din subvenții de exploatare aferente altor venituri
751 Venituri din operațiuni de fiducie
7511 Venituri ocazionate de constituirea fiduciei
7512 Venituri din derularea operațiunilor de fiducie
7513 Venituri din lichidarea operațiunilor de fiducie
754 Venituri din creanțe reactivate și debitori diverși
755 Venituri din reevaluarea imobilizărilor corporale
758 Alte venituri din exploatare
7581 Venituri din despăgubiri, amenzi și penalități
7582 Venituri din donații primite
7583 Venituri din vânzarea activelor și alte operațiuni de capital
7584 Venituri din subvenții pentru investiții
7585 Venituri din sumele datorate în baza contractelor de fiducie
7586 Venituri reprezentând transferuri cuvenite în baza unor acte normative speciale
7588 Alte venituri din exploatare
761 Venituri din imobilizări financiare
7611 Venituri din acțiuni deținute la entitățile afiliate
7612 Venituri din acțiuni deținute la entități asociate
7613 Venituri din acțiuni deținute la entități controlate în comun
7615 Venituri din alte imobilizări financiare
7617 Venituri din creanțe imobilizate
762 Venituri din investiții financiare pe termen scurt
764 Venituri din investiții financiare cedate
7641 Venituri din imobilizări financiare cedate
7642 Câștiguri din investiții pe termen scurt cedate
765 Venituri din diferențe de curs valutar
7651 Diferențe favorabile de curs valutar legate de elementele monetare exprimate în valută
7652 Diferențe favorabile de curs valutar din evaluarea elementelor monetare care fac parte din investiția netă într-o entitate străină
766 Venituri din dobânzi
767 Venituri din sconturi obținute
768 Alte venituri financiare
781 Venituri din provizioane și ajustări pentru depreciere privind activitatea de exploatare
7812 Venituri din provizioane
7813 Venituri din ajustări pentru deprecierea imobilizărilor
7814 Venituri din ajustări pentru deprecierea activelor circulante
7815 Venituri din fondul comercial negativ
7818 Venituri din ajustări pentru deprecierea creanțelor reprezentând avansuri acordate furnizorilor
786 Venituri financiare din amortizări și ajustări pentru pierdere de valoare
7863 Venituri financiare din ajustări pentru pierderea de valoare a imobilizărilor financiare
7864 Venituri financiare din ajustări pentru pierderea de valoare a activelor circulante
7865 Venituri financiare din amortizarea primelor de rambursare a obligațiunilor și a altor datorii
7868 Venituri financiare din ajustări pentru pierderea de valoare a creanțelor reprezentând avansuri acordate furnizorilor
794 Venituri din impozitul pe profit rezultat din decontările în cadrul grupului fiscal în domeniul impozitului pe profit
801 Angajamente acordate
8011 Giranți pentru obligații
8018 Alte angajamente acordate
802 Angajamente primite
8021 Giranți pentru obligații
8028 Alte angajamente primite
803 Alte conturi în afara bilanțului
8031 Imobilizări corporale primite cu chirie sau în baza altor contracte similare
8032 Valori materiale primite spre prelucrare sau reparare
8033 Valori materiale primite în păstrare sau custodie
8034 Debitori scoși din activ, urmăriți în continuare
8035 Stocuri de natura obiectelor de inventar date în folosință
8036 Redevențe, locații de gestiune, chirii și alte datorii asimilate
8037 Efecte scontate neajunse la scadență
8038 Bunuri primite în administrare, concesiune, cu chirie și alte bunuri similare
8039 Alte valori în afara bilanțului
804 Certificate verzi
805 Dobânzi aferente contractelor de leasing și altor contracte asimilate, neajunse la scadență
8051 Dobânzi de plătit
8052 Dobânzi de încasat
806 Certificate de emisii de gaze cu efect de seră
807 Active contingente
808 Datorii contingente
809 Creanțe preluate prin cesionare
891 Bilanț de deschidere
892 Bilanț de închidere
901 Decontări interne privind cheltuielile
902 Decontări interne privind producția obținută
903 Decontări interne privind diferențele de preț
921 Cheltuielile activității de bază
922 Cheltuielile activităților auxiliare
923 Cheltuieli indirecte de producție
924 Cheltuieli generale de administrație
925 Cheltuieli de desfacere
931 Costul producției obținute
933 Costul producției în curs de execuție
"""

PLAN_GENERAL = "Planul general de conturi (OMFP nr. 1802/2014)"
# Tax accounting bases and their chart: accrual-based accounting (A) and the invoice basis (I),
# whose accounts follow the same chart.
PLAN_BY_BASIS = {"A": PLAN_GENERAL, "I": PLAN_GENERAL}

# ---------------------------------------------------------------------------------------------
# Units of measure (UN/ECE Recommendation 20, with the packaging codes of Recommendation 21).
# ---------------------------------------------------------------------------------------------
UOM = [
    ("H87", "Bucată"), ("C62", "Unitate"), ("EA", "Fiecare"), ("NAR", "Număr de articole"),
    ("NPR", "Număr de perechi"), ("PR", "Pereche"), ("SET", "Set"), ("DZN", "Duzină"),
    ("DPC", "Duzină de bucăți"), ("GRO", "Grosă"), ("CEN", "Sută"), ("MIL", "Mie"),
    ("NCL", "Număr de celule"), ("LS", "Sumă forfetară"), ("E48", "Unitate de serviciu"),
    ("ACT", "Activitate"), ("IE", "Persoană"), ("P1", "Procent"), ("ZZ", "Stabilită de comun acord"),
    ("MGM", "Miligram"), ("GRM", "Gram"), ("KGM", "Kilogram"), ("58", "Kilogram net"),
    ("DTN", "Decitonă"), ("TNE", "Tonă"), ("KTN", "Kilotonă"), ("CTM", "Carat metric"),
    ("LBR", "Livră"), ("ONZ", "Uncie"), ("GFI", "Gram de izotopi fisionabili"),
    ("KNI", "Kilogram de azot"), ("KPO", "Kilogram de oxid de potasiu"),
    ("KPP", "Kilogram de pentaoxid de fosfor"), ("KSD", "Kilogram de substanță uscată 90%"),
    ("KSH", "Kilogram de hidroxid de sodiu"), ("KUR", "Kilogram de uraniu"),
    ("KMA", "Kilogram de metilamine"), ("KHY", "Kilogram de peroxid de hidrogen"),
    ("MMT", "Milimetru"), ("CMT", "Centimetru"), ("DMT", "Decimetru"), ("MTR", "Metru"),
    ("KMT", "Kilometru"), ("INH", "Inch"), ("FOT", "Picior"), ("YRD", "Yard"),
    ("CMK", "Centimetru pătrat"), ("DMK", "Decimetru pătrat"), ("MTK", "Metru pătrat"),
    ("ARE", "Ar"), ("HAR", "Hectar"), ("KMK", "Kilometru pătrat"),
    ("MLT", "Mililitru"), ("CLT", "Centilitru"), ("LTR", "Litru"), ("HLT", "Hectolitru"),
    ("LPA", "Litru de alcool pur"), ("HPA", "Hectolitru de alcool pur"), ("GLL", "Galon"),
    ("CMQ", "Centimetru cub"), ("DMQ", "Decimetru cub"), ("MTQ", "Metru cub"),
    ("NM3", "Metru cub normal"), ("SM3", "Metru cub standard"),
    ("SEC", "Secundă"), ("MIN", "Minut"), ("HUR", "Oră"), ("DAY", "Zi"), ("WEE", "Săptămână"),
    ("MON", "Lună"), ("QAN", "Trimestru"), ("ANN", "An"),
    ("WTT", "Watt"), ("KWT", "Kilowatt"), ("MAW", "Megawatt"), ("WHR", "Watt-oră"),
    ("KWH", "Kilowatt-oră"), ("MWH", "Megawatt-oră"), ("GWH", "Gigawatt-oră"),
    ("JOU", "Joule"), ("KJO", "Kilojoule"), ("3B", "Megajoule"), ("GV", "Gigajoule"),
    ("VLT", "Volt"), ("KVT", "Kilovolt"), ("AMP", "Amper"), ("KVA", "Kilovolt-amper"),
    ("KVR", "Kilovar"), ("KMH", "Kilometru pe oră"), ("KMQ", "Kilogram pe metru cub"),
    ("CCT", "Capacitate de încărcare în tone"),
    ("AD", "Octet"), ("2P", "Kilooctet"), ("4L", "Megaoctet"), ("E34", "Gigaoctet"),
    ("E35", "Teraoctet"),
    ("XBA", "Butoi"), ("XBE", "Legătură"), ("XBG", "Sac"), ("XBH", "Mănunchi"), ("XBJ", "Găleată"),
    ("XBK", "Coș"), ("XBL", "Balot presat"), ("XBO", "Sticlă"), ("XBX", "Cutie"),
    ("XCH", "Ladă"), ("XCK", "Butoi de lemn"), ("XCR", "Ladă cu șipci"), ("XCS", "Cutie rigidă"),
    ("XCT", "Carton"), ("XCY", "Cilindru"), ("XDR", "Tambur"), ("XEN", "Plic"), ("XJR", "Borcan"),
    ("XLG", "Buștean"), ("XNE", "Neambalat"), ("XPA", "Pachet mic"), ("XPK", "Pachet"),
    ("XPL", "Căldare"), ("XPU", "Tavă"), ("XPX", "Palet"), ("XRL", "Mosor"), ("XRO", "Rolă"),
    ("XSA", "Sac mare"), ("XST", "Foaie"), ("XSX", "Set ambalat"), ("XTN", "Cutie de tablă"),
    ("XTU", "Tub"), ("XVA", "Cuvă"), ("XZZ", "Ambalaj stabilit de comun acord"),
]

# Combined Nomenclature codes (eight digits); 00000000 stands for services.
NC8 = [
    "00000000", "04012011", "04069021", "04069099", "08081080", "09012100", "10019900", "10039000",
    "10059000", "11010015", "12051090", "12060099", "15121191", "17019910", "17019990", "19059080",
    "21069098", "22011011", "22011019", "22011090", "22021000", "22029100", "22030001", "22030009",
    "22030010", "22042179", "24022090", "25232900", "27101245", "27101249", "27101943", "27160000",
    "30049000", "31021010", "31023090", "33049900", "34022090", "39232100", "39241000", "40111000",
    "44011100", "44011200", "44013100", "48025620", "48183000", "48191000", "48192000", "49019900",
    "62034231", "69041000", "72142000", "73089098", "84713000", "84714100", "84714900", "84716060",
    "84716070", "85171300", "85171400", "85176200", "85414300", "87032319", "87032390", "94016100",
    "94036010",
]

CURRENCY_EXCLUDED = {"XTS", "XXX"}   # the testing code and "no currency" are no currencies
NAME_FIXES = {"RON": "Leu românesc"}  # names the Romanian translation leaves in English

INVOICE_TYPES = [
    ("261", "Notă de credit autofacturată"),
    ("326", "Factură parțială"),
    ("380", "Factură comercială"),
    ("381", "Notă de credit"),
    ("383", "Notă de debit"),
    ("384", "Factură corectată"),
    ("386", "Factură de avans"),
    ("389", "Autofactură"),
    ("393", "Factură cesionată (factoring)"),
    ("394", "Factură de leasing"),
    ("395", "Factură de consignație"),
    ("527", "Notă de debit autofacturată"),
    ("751", "Factură - informații în scopuri contabile"),
]

PAYMENT_MECHANISMS = [
    ("1", "Instrument nedefinit"),
    ("10", "Numerar"),
    ("20", "Cec"),
    ("30", "Transfer de credit"),
    ("31", "Transfer de debit"),
    ("42", "Plată într-un cont bancar"),
    ("48", "Card bancar"),
    ("49", "Debitare directă"),
    ("54", "Card de credit"),
    ("55", "Card de debit"),
    ("57", "Acord permanent"),
    ("58", "Transfer de credit SEPA"),
    ("59", "Debitare directă SEPA"),
    ("68", "Serviciu de plată online"),
    ("97", "Compensare între parteneri"),
    ("ZZZ", "Stabilit de comun acord"),
]

# Payment methods of the Payments section: "field|code|meaning".
PAYMENT_METHODS_DUK = [
    "PaymentMethod|01|Numerar",
    "PaymentMethod|02|Cec",
    "PaymentMethod|03|Fără numerar",
    "PaymentMethod|99|Nedefinit",
]

ASSET_MOVEMENTS = [
    ("10", "Intrare prin achiziție"),
    ("11", "Intrare din producție proprie"),
    ("12", "Intrare prin aport în natură"),
    ("13", "Intrare prin donație sau cu titlu gratuit"),
    ("14", "Intrare prin leasing financiar"),
    ("15", "Intrare prin transfer între gestiuni"),
    ("16", "Plus la inventar"),
    ("20", "Reevaluare - creștere de valoare"),
    ("21", "Reevaluare - scădere de valoare"),
    ("22", "Modernizare sau investiție ulterioară"),
    ("30", "Amortizare"),
    ("31", "Ajustare pentru depreciere"),
    ("32", "Reluare a ajustării pentru depreciere"),
    ("40", "Ieșire prin vânzare"),
    ("41", "Ieșire prin casare"),
    ("42", "Ieșire prin donație sau cu titlu gratuit"),
    ("43", "Ieșire prin aport la capitalul altei entități"),
    ("44", "Lipsă la inventar"),
    ("45", "Ieșire prin transfer între gestiuni"),
    ("50", "Reclasificare"),
]

STOCK_MOVEMENTS = [
    # Subtypes of the stock movements: receipts 10, 20, 40, 110; issues 30, 50, 70, 120, 150-170;
    # transfers and value-only movements elsewhere; 180 cannot be given a direction.
    ("10", "Intrare din achiziție"),
    ("20", "Intrare din producție proprie"),
    ("30", "Ieșire prin vânzare"),
    ("40", "Retur de la client"),
    ("50", "Retur la furnizor"),
    ("60", "Transfer între gestiuni"),
    ("70", "Consum"),
    ("80", "Ajustare de valoare a stocului"),
    ("90", "Transfer de proprietate fără mișcare fizică"),
    ("100", "Reclasificare între conturi de stoc"),
    ("110", "Plus la inventar"),
    ("120", "Minus la inventar"),
    ("130", "Intrare în custodie sau consignație"),
    ("140", "Ieșire din custodie sau consignație"),
    ("150", "Bunuri acordate gratuit"),
    ("160", "Bunuri degradate"),
    ("170", "Bunuri expirate"),
    ("180", "Alte tranzacții"),
]


def chart_accounts(text):
    accounts = []
    for line in text.strip().splitlines():
        code, _, name = line.partition(" ")
        if not code.isdigit() or not name:
            raise SystemExit(f"chart line not understood: {line!r}")
        accounts.append(code)
    if len(set(accounts)) != len(accounts):
        raise SystemExit("chart of accounts lists an account twice")
    return accounts


def iso_list(name, key, code_field, excluded=()):
    path = ISO_JSON / f"iso_{name}.json"
    try:
        entries = json.loads(path.read_text(encoding="utf-8"))[key]
    except OSError as e:
        raise SystemExit(f"{path}: {e.strerror}; install Debian's iso-codes package")
    ro = gettext.translation(f"iso_{name}", LOCALE_DIR, languages=["ro"], fallback=True)
    out = [{"code": e[code_field], "name": NAME_FIXES.get(e[code_field]) or ro.gettext(e["name"])}
           for e in entries if e[code_field] not in excluded]
    return sorted(out, key=lambda o: o["code"])


def check_tax_codes():
    seen = set()
    for t in TAX_CODES:
        key = (t["code"], t["sheet"])
        if key in seen:
            raise SystemExit(f"tax code listed twice: {key}")
        seen.add(key)
        if not (len(t["code"]) == 6 and t["code"].isdigit()):
            raise SystemExit(f"bad tax code {t['code']!r}")
        if not t["_d300"]:
            raise SystemExit(f"{t['code']} has no row on the current form")


def build():
    check_tax_codes()
    tax_codes = [{k: v for k, v in t.items() if not k.startswith("_")} for t in TAX_CODES]
    nomen = {
        "version": EDITION,
        "source": SOURCE,
        "tax_codes": tax_codes,
        "plan_by_basis": PLAN_BY_BASIS,
        "account_plans": {PLAN_GENERAL: chart_accounts(CHART_1802)},
        "uom": [{"code": c, "name": n} for c, n in UOM],
        "nc8": NC8,
        "currencies": iso_list("4217", "4217", "alpha_3", CURRENCY_EXCLUDED),
        "countries": iso_list("3166-1", "3166-1", "alpha_2"),
        "invoice_types": [{"code": c, "name": n} for c, n in INVOICE_TYPES],
        "payment_mechanisms": [{"code": c, "name": n} for c, n in PAYMENT_MECHANISMS],
        "asset_movements": [{"code": c, "name": n} for c, n in ASSET_MOVEMENTS],
        "stock_movements": [{"code": c, "name": n} for c, n in STOCK_MOVEMENTS],
        "payment_methods_duk": PAYMENT_METHODS_DUK,
    }
    mapping = [{"code": t["code"], "sheet": t["sheet"], "d300": t["_d300"], "d300_old": t["_d300_old"]}
               for t in TAX_CODES]
    nomen_text = json.dumps(nomen, ensure_ascii=False, indent=1) + "\n"
    mapping_text = "[\n" + ",\n".join(" " + json.dumps(m, ensure_ascii=False) for m in mapping) + "\n]\n"
    return nomen_text, mapping_text


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--check", action="store_true", help="compare with the committed files, write nothing")
    args = ap.parse_args()
    outputs = dict(zip((NOMEN_OUT, MAPPING_OUT), build()))
    stale = [p for p, text in outputs.items() if not p.exists() or p.read_text(encoding="utf-8") != text]
    if args.check:
        for p in stale:
            print(f"out of date: {p.relative_to(ROOT)}", file=sys.stderr)
        return 1 if stale else 0
    for p, text in outputs.items():
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text, encoding="utf-8")
        print(f"wrote {p.relative_to(ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
