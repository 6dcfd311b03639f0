// Parameter values: kept in range, never NaN; options report their index as element value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ffgl/params.h"

namespace {

using ffglqs::ParamOption;
using ffglqs::ParamRange;

TEST(ParamRange, SetValueClampsAndRefusesNonFinite) {
    auto p = ParamRange::Create("Line", 1.2f, {0.5f, 6.0f});
    struct Case {
        float in;
        bool accepted;
        float out;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {3.25f, true, 3.25f}, {0.5f, true, 0.5f},           {6.0f, true, 6.0f}, {-10.f, true, 0.5f},
        {100.f, true, 6.0f},  {std::nanf(""), false, 6.0f}, {inf, false, 6.0f}, {-inf, false, 6.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p->SetValue(c.in), c.accepted) << c.in;
        EXPECT_FLOAT_EQ(p->GetValue(), c.out) << c.in;
        EXPECT_TRUE(std::isfinite(p->GetValue()));
    }
}

TEST(ParamOption, ElementValuesAreIndicesAndValuesStayInTheList) {
    auto p = ParamOption::Create("Render_Scale", {{"Auto"}, {"Full"}, {"75%"}, {"50%"}}, 0);
    EXPECT_EQ(p->GetType(), ffgl::kTypeOption);
    EXPECT_FLOAT_EQ(p->GetMin(), 0.0f);
    EXPECT_FLOAT_EQ(p->GetMax(), 3.0f);
    for (size_t i = 0; i < p->GetElements().size(); ++i)
        EXPECT_FLOAT_EQ(ParamOption::ElementValue(i), static_cast<float>(i));
    // The host sends the element value it read: the index arrives unchanged.
    ASSERT_TRUE(p->SetValue(ParamOption::ElementValue(3)));
    EXPECT_FLOAT_EQ(p->GetValue(), 3.0f);
    EXPECT_EQ(p->ValueText(), "50%");
    EXPECT_TRUE(p->SetValue(9.0f));
    EXPECT_FLOAT_EQ(p->GetValue(), 3.0f);
    EXPECT_FALSE(p->SetValue(std::nanf("")));
    EXPECT_FLOAT_EQ(p->GetValue(), 3.0f);
}

TEST(ParamOption, DefaultIndexOutsideTheListIsClamped) {
    auto p = ParamOption::Create("Scope", {{"Full Frame"}, {"Person"}}, 7);
    EXPECT_FLOAT_EQ(p->GetDefault(), 1.0f);
    EXPECT_EQ(p->ValueText(), "Person");
}

TEST(ParamRange, ValueTextIsShortEnoughForTheHostDisplayField) {
    auto p = ParamRange::Create("Threshold", 0.35f, {0.02f, 0.98f});
    EXPECT_EQ(p->ValueText(), "0.350");
    EXPECT_LT(p->ValueText().size(), 16u);
}

}  // namespace
