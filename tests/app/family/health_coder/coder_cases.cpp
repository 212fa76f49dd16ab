// The coder's table: story texts and the JSON they code to (story id "s1"), every
// example and edge case of the coder's rules. Kept apart from the test class: the
// meta-object compiler misreads raw strings that hold quotes and brackets.
#include "coder_cases.h"

// Builds a new list of story texts paired with the exact JSON expected for each, under a name that
// says which rule the row pins down. The JSON is compact and its keys keep one order; lineage,
// icd11 and age_at_onset are left out when there is no value, not written as null. A story with
// nothing to code expects [], not an empty string. Offsets count UTF-16 code units from the start
// of the whole story, with char_end one past the match: an emoji takes two, so "stroke" after "😀
// Mum had a " runs from 13 to 19.
QList<CoderCase> coderCases() {
    // Confidences multiply: 0.85 × 0.75 = 0.6375 is expected as 0.637, not rounded up, and a
    // hedge's 0.6 brings it to 0.3825, expected as 0.382. Negation sets its flag but leaves the
    // number alone. Keep the j delimiter on the raw strings: "Cancer (unspecified)" puts a bracket
    // right before a quote, which would end a plain raw string early. Literals split after \xAA
    // and \xA0 must stay split, since a hex escape would swallow the "ed" or "62" that follows.
    // The lone surrogate is built from a QChar because valid UTF-8 cannot encode it.
    return {
        {"worked example: side phrase, hedge, death, age, no final stop",
         QStringLiteral("Mum's side had heart trouble. I think Dad died of a heart attack at 62"),
         QByteArray(R"j([{"relation":"maternal_relatives","lineage":"maternal","entity_type":"condition",)j"
                    R"j("concept":"Heart disease","category":"cardiac","snomed":"56265001","confidence":0.51,)j"
                    R"j("negated":false,"deceased":false,"story_id":"s1","char_start":15,"char_end":28},)j"
                    R"j({"relation":"father","lineage":"paternal","entity_type":"cause_of_death",)j"
                    R"j("concept":"Myocardial infarction","category":"cardiac","snomed":"22298006","icd11":"BA41",)j"
                    R"j("confidence":0.51,"age_at_onset":62,"negated":false,"deceased":true,"story_id":"s1",)j"
                    R"j("char_start":52,"char_end":64}])j")},
        {"named cancer drops the general row", QStringLiteral("My sister had breast cancer."),
         QByteArray(R"j([{"relation":"sister","entity_type":"condition","concept":"Breast cancer",)j"
                    R"j("category":"cancer","snomed":"254837009","confidence":0.85,"negated":false,)j"
                    R"j("deceased":false,"story_id":"s1","char_start":14,"char_end":27}])j")},
        {"empty text", QString(), QByteArray("[]")},
        {"separators only", QStringLiteral("...!?\n\n?"), QByteArray("[]")},
        {"nothing to code", QStringLiteral("We went to the sea. It rained."), QByteArray("[]")},
        {"table order, not text order", QStringLiteral("Mum had asthma and a heart attack."),
         QByteArray(R"j([{"relation":"mother","lineage":"maternal","entity_type":"condition",)j"
                    R"j("concept":"Myocardial infarction","category":"cardiac","snomed":"22298006","icd11":"BA41",)j"
                    R"j("confidence":0.85,"negated":false,"deceased":false,"story_id":"s1","char_start":21,)j"
                    R"j("char_end":33},{"relation":"mother","lineage":"maternal","entity_type":"condition",)j"
                    R"j("concept":"Asthma","category":"respiratory","snomed":"195967001","confidence":0.85,)j"
                    R"j("negated":false,"deceased":false,"story_id":"s1","char_start":8,"char_end":14}])j")},
        {"the later kin match before the term wins", QStringLiteral("Grandma on my mother's side had asthma."),
         QByteArray(R"j([{"relation":"maternal_relatives","lineage":"maternal","entity_type":"condition",)j"
                    R"j("concept":"Asthma","category":"respiratory","snomed":"195967001","confidence":0.85,)j"
                    R"j("negated":false,"deceased":false,"story_id":"s1","char_start":32,"char_end":38}])j")},
        {"mother's sister is no side phrase; the general diabetes row dropped",
         QStringLiteral("My mother's sister had type 2 diabetes."),
         QByteArray(R"j([{"relation":"sister","entity_type":"condition","concept":"Type 2 diabetes",)j"
                    R"j("category":"diabetes","snomed":"44054006","confidence":0.85,"negated":false,)j"
                    R"j("deceased":false,"story_id":"s1","char_start":23,"char_end":38}])j")},
        {"a side phrase after the term does not count", QStringLiteral("Heart trouble ran on my father's side."),
         QByteArray(R"j([{"relation":"self","entity_type":"condition","concept":"Heart disease",)j"
                    R"j("category":"cardiac","snomed":"56265001","confidence":0.51,"negated":false,)j"
                    R"j("deceased":false,"story_id":"s1","char_start":0,"char_end":13}])j")},
        {"dads side without the apostrophe", QStringLiteral("My dads side had heart failure."),
         QByteArray(R"j([{"relation":"paternal_relatives","lineage":"paternal","entity_type":"condition",)j"
                    R"j("concept":"Heart failure","category":"cardiac","snomed":"84114007","icd11":"BD10",)j"
                    R"j("confidence":0.85,"negated":false,"deceased":false,"story_id":"s1","char_start":17,)j"
                    R"j("char_end":30}])j")},
        {"had sugar, hedged: 0.382", QStringLiteral("I think grandpa had sugar."),
         QByteArray(R"j([{"relation":"grandfather","entity_type":"condition","concept":"Diabetes mellitus",)j"
                    R"j("category":"diabetes","snomed":"73211009","confidence":0.382,"negated":false,)j"
                    R"j("deceased":false,"story_id":"s1","char_start":16,"char_end":25}])j")},
        {"had sugar diabetes matches through sugar diabetes", QStringLiteral("Nana had sugar diabetes."),
         QByteArray(R"j([{"relation":"grandmother","entity_type":"condition","concept":"Diabetes mellitus",)j"
                    R"j("category":"diabetes","snomed":"73211009","confidence":0.637,"negated":false,)j"
                    R"j("deceased":false,"story_id":"s1","char_start":9,"char_end":23}])j")},
        {"negated before the term: 0.637", QStringLiteral("She never had cancer."),
         QByteArray(R"j([{"relation":"self","entity_type":"condition","concept":"Cancer (unspecified)",)j"
                    R"j("category":"cancer","snomed":"363346000","confidence":0.637,"negated":true,)j"
                    R"j("deceased":false,"story_id":"s1","char_start":14,"char_end":20}])j")},
        {"a negation after the term does not count", QStringLiteral("Mum had cancer, never had asthma."),
         QByteArray(R"j([{"relation":"mother","lineage":"maternal","entity_type":"condition",)j"
                    R"j("concept":"Cancer (unspecified)","category":"cancer","snomed":"363346000",)j"
                    R"j("confidence":0.637,"negated":false,"deceased":false,"story_id":"s1","char_start":8,)j"
                    R"j("char_end":14},{"relation":"mother","lineage":"maternal","entity_type":"condition",)j"
                    R"j("concept":"Asthma","category":"respiratory","snomed":"195967001","confidence":0.85,)j"
                    R"j("negated":true,"deceased":false,"story_id":"s1","char_start":26,"char_end":32}])j")},
        {"a behaviour stays a behaviour at a death; age 120 is none",
         QStringLiteral("He drank too much and died of it at 120."),
         QByteArray(R"j([{"relation":"self","entity_type":"behaviour","concept":"Alcohol use disorder",)j"
                    R"j("category":"substance_use","snomed":"7200002","icd11":"6C40","confidence":0.595,)j"
                    R"j("negated":false,"deceased":true,"story_id":"s1","char_start":3,"char_end":17}])j")},
        {"age 114 is kept", QStringLiteral("My uncle had asthma at 114"),
         QByteArray(R"j([{"relation":"uncle","entity_type":"condition","concept":"Asthma",)j"
                    R"j("category":"respiratory","snomed":"195967001","confidence":0.85,"age_at_onset":114,)j"
                    R"j("negated":false,"deceased":false,"story_id":"s1","char_start":13,"char_end":19}])j")},
        {"aged 115 is none", QStringLiteral("My uncle had asthma aged 115"),
         QByteArray(R"j([{"relation":"uncle","entity_type":"condition",)j"
                    R"j("concept":"Asthma","category":"respiratory",)j"
                    R"j("snomed":"195967001","confidence":0.85,"negated":false,)j"
                    R"j("deceased":false,"story_id":"s1","char_start":13,)j"
                    R"j("char_end":19}])j")},
        {"the general row dropped in one sentence",
         QStringLiteral("Dad had type 2 diabetes, which people called sugar diabetes."),
         QByteArray(R"j([{"relation":"father","lineage":"paternal","entity_type":"condition",)j"
                    R"j("concept":"Type 2 diabetes","category":"diabetes","snomed":"44054006",)j"
                    R"j("confidence":0.85,"negated":false,"deceased":false,"story_id":"s1","char_start":8,)j"
                    R"j("char_end":23}])j")},
        {"the same mentions in two sentences; no pronoun followed",
         QStringLiteral("Dad had type 2 diabetes. He called it sugar diabetes."),
         QByteArray(R"j([{"relation":"father","lineage":"paternal","entity_type":"condition",)j"
                    R"j("concept":"Type 2 diabetes","category":"diabetes","snomed":"44054006",)j"
                    R"j("confidence":0.85,"negated":false,"deceased":false,"story_id":"s1","char_start":8,)j"
                    R"j("char_end":23},{"relation":"self","entity_type":"condition",)j"
                    R"j("concept":"Diabetes mellitus","category":"diabetes","snomed":"73211009",)j"
                    R"j("confidence":0.637,"negated":false,"deceased":false,"story_id":"s1","char_start":38,)j"
                    R"j("char_end":52}])j")},
        {"case ignored, offsets on the text as it is", QStringLiteral("HEART ATTACK"),
         QByteArray(R"j([{"relation":"self","entity_type":"condition","concept":"Myocardial infarction",)j"
                    R"j("category":"cardiac","snomed":"22298006","icd11":"BA41","confidence":0.85,)j"
                    R"j("negated":false,"deceased":false,"story_id":"s1","char_start":0,"char_end":12}])j")},
        {"an emoji before the term counts two code units", QString::fromUtf8("\xF0\x9F\x98\x80 Mum had a stroke"),
         QByteArray(R"j([{"relation":"mother","lineage":"maternal","entity_type":"condition",)j"
                    R"j("concept":"Stroke","category":"cardiac","snomed":"230690007","icd11":"8B20",)j"
                    R"j("confidence":0.85,"negated":false,"deceased":false,"story_id":"s1","char_start":13,)j"
                    R"j("char_end":19}])j")},
        {"a run of separators is one; offsets from the whole text", QStringLiteral("Mum had asthma?! Dad had copd..."),
         QByteArray(R"j([{"relation":"mother","lineage":"maternal","entity_type":"condition",)j"
                    R"j("concept":"Asthma","category":"respiratory","snomed":"195967001","confidence":0.85,)j"
                    R"j("negated":false,"deceased":false,"story_id":"s1","char_start":8,"char_end":14},)j"
                    R"j({"relation":"father","lineage":"paternal","entity_type":"condition","concept":"COPD",)j"
                    R"j("category":"respiratory","snomed":"13645005","confidence":0.85,"negated":false,)j"
                    R"j("deceased":false,"story_id":"s1","char_start":25,"char_end":29}])j")},
        {"a line feed ends a sentence; kin does not carry over", QStringLiteral("My brother\nhad asthma"),
         QByteArray(R"j([{"relation":"self","entity_type":"condition","concept":"Asthma",)j"
                    R"j("category":"respiratory","snomed":"195967001","confidence":0.85,"negated":false,)j"
                    R"j("deceased":false,"story_id":"s1","char_start":15,"char_end":21}])j")},
        {"hedged 0.8: 0.408, leftmost alternative", QStringLiteral("Maybe nana was going senile."),
         QByteArray(R"j([{"relation":"grandmother","entity_type":"condition","concept":"Dementia",)j"
                    R"j("category":"neurological","snomed":"52448006","confidence":0.408,"negated":false,)j"
                    R"j("deceased":false,"story_id":"s1","char_start":15,"char_end":27}])j")},
        {"passed away from, named cancer, aged", QStringLiteral("Grandfather passed away from lung cancer aged 80."),
         QByteArray(R"j([{"relation":"grandfather","entity_type":"cause_of_death","concept":"Lung cancer",)j"
                    R"j("category":"cancer","snomed":"93880001","confidence":0.85,"age_at_onset":80,)j"
                    R"j("negated":false,"deceased":true,"story_id":"s1","char_start":29,"char_end":40}])j")},
        {"chain-smoker, hedged behaviour", QStringLiteral("My aunt was probably a chain-smoker"),
         QByteArray(R"j([{"relation":"aunt","entity_type":"behaviour","concept":"Tobacco use",)j"
                    R"j("category":"substance_use","snomed":"110483000","icd11":"6C4A","confidence":0.408,)j"
                    R"j("negated":false,"deceased":false,"story_id":"s1","char_start":23,"char_end":35}])j")},
        {"terms without boundaries match inside words", QStringLiteral("Dad was asthmatic and had Alzheimer's."),
         QByteArray(R"j([{"relation":"father","lineage":"paternal","entity_type":"condition",)j"
                    R"j("concept":"Alzheimer's disease","category":"neurological","snomed":"26929004",)j"
                    R"j("confidence":0.85,"negated":false,"deceased":false,"story_id":"s1","char_start":26,)j"
                    R"j("char_end":35},{"relation":"father","lineage":"paternal","entity_type":"condition",)j"
                    R"j("concept":"Asthma","category":"respiratory","snomed":"195967001","confidence":0.85,)j"
                    R"j("negated":false,"deceased":false,"story_id":"s1","char_start":8,"char_end":14}])j")},
        {"bounded terms do not", QStringLiteral("His strokes of genius were cancerous."), QByteArray("[]")},
        // ECMAScript without the Unicode flag: ASCII case only, \s its own white space.
        {"long s is not s", QString::fromUtf8("Dad was a heavy \xC5\xBFmoker."), QByteArray("[]")},
        {"the Kelvin sign is not k",
         QString::fromUtf8("Dad smo\xE2\x84\xAA"
                           "ed like a chimney."),
         QByteArray("[]")},
        {"no-break space is white space",
         QString::fromUtf8("Dad's\xC2\xA0side had asthma at\xC2\xA0"
                           "62."),
         QByteArray(R"j([{"relation":"paternal_relatives","lineage":"paternal","entity_type":"condition",)j"
                    R"j("concept":"Asthma","category":"respiratory","snomed":"195967001","confidence":0.85,)j"
                    R"j("age_at_onset":62,"negated":false,"deceased":false,"story_id":"s1","char_start":15,)j"
                    R"j("char_end":21}])j")},
        {"an unpaired surrogate is one code unit that matches nothing",
         (QString(QChar(0xD800)) + QStringLiteral(" Mum had asthma.")),
         QByteArray(R"j([{"relation":"mother","lineage":"maternal","entity_type":"condition",)j"
                    R"j("concept":"Asthma","category":"respiratory","snomed":"195967001","confidence":0.85,)j"
                    R"j("negated":false,"deceased":false,"story_id":"s1","char_start":10,"char_end":16}])j")},
    };
}
