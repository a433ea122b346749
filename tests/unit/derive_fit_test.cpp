// korval-derive's fitted table and its ranking validation: the tied curves against the
// table lines they give, the fit on a small set, the contact-count baseline, and the
// rank statistics of the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "derive/derive.hpp"
#include "derive/derive_decoys.hpp"
#include "derive/derive_fit.hpp"
#include "derive/derive_ranking.hpp"
#include "error.hpp"
#include "scoring_table.hpp"
#include "zscore.hpp"

namespace korval::derive {
namespace {

const std::string data_dir = std::string(KORVAL_DATA_DIR) + "/";

const MembraneStructure& structure(const std::string& id) {
    static const MembraneStructure a = load_structure({"1a0s", data_dir + "1a0s.pdb", data_dir + "1a0s.xml"});
    static const MembraneStructure b = load_structure({"2a79", data_dir + "2a79.pdb", data_dir + "2a79.xml"});
    return id == "1a0s" ? a : b;
}

// The two structures of the fit tests and the inverse Boltzmann table of their pairs.
const std::vector<MembraneStructure>& two_structures() {
    static const std::vector<MembraneStructure> structures{structure("1a0s"), structure("2a79")};
    return structures;
}

const std::vector<LinearForm>& two_structures_base() {
    static const std::vector<LinearForm> base = [] {
        PairCounts counts;
        for (const MembraneStructure& s : two_structures()) counts += count_pairs(s.pairs);
        return linear_forms(class_energies(counts, Settings{}), false);
    }();
    return base;
}

// The table fitted on the two structures, with their base table.
std::vector<LinearForm> two_structures_fit(const FitSettings& settings) {
    return fitted_forms(fit_parameters(two_structures(), two_structures_base(), settings), two_structures_base());
}

// The table fitted on the two structures with few decoys (2 of each kind, 5 sequence decoys),
// as KORVAL reads it; `change` sets the rest of the settings.
template <typename Change>
EnergyTable small_fit_table(Change change) {
    FitSettings settings;
    settings.decoys_per_kind = 2;
    settings.sequence_decoys = 5;
    change(settings);
    return EnergyTable(parse_scoring_table(table_text(two_structures_fit(settings))));
}

// E of scored pairs through the table text, as KORVAL reads it.
double table_energy(const std::vector<LinearForm>& forms, const PairList& pairs) {
    const EnergyTable table(parse_scoring_table(table_text(forms)));
    std::ostringstream err;
    return pair_energy_sum(pairs.pairs, pairs.names, table, err);
}

TEST(FittedTable, TableLinesHoldTheCurvesExactly) {
    // Arbitrary parameters: the energy of the written table equals parameters . features
    // (up to the table's eight decimals), for the native and for a decoy.
    std::vector<double> parameters(static_cast<std::size_t>(parameter_count()));
    for (std::size_t i = 0; i < parameters.size(); ++i) parameters[i] = std::sin(0.37 * static_cast<double>(i)) * 0.3;
    const MembraneStructure& s = structure("1a0s");
    const CaTrace trace = membrane_trace(s);
    const std::vector<Decoy> decoys = structural_decoys(trace, 5, DecoySettings{1});
    ASSERT_FALSE(decoys.empty());
    for (const PairList& pairs : {s.pairs, trace_pairs(trace, decoys.back().xyz)}) {
        const std::vector<double> features = pair_features(pairs);
        double expected = 0;
        for (std::size_t i = 0; i < features.size(); ++i) expected += parameters[i] * features[i];
        EXPECT_NEAR(table_energy(parameter_forms(parameters), pairs), expected, 1e-6 * static_cast<double>(pairs.pairs.size()));
    }
    // Continuous at every class bound, and 0 at the cut-off.
    const std::vector<LinearForm> forms = parameter_forms(parameters);
    for (int pair : {0, 57, 209}) {
        for (int k = first_table_class; k < last_table_class; ++k) {
            const LinearForm& here = forms[static_cast<std::size_t>((k - 1) * letter_pair_count + pair)];
            const LinearForm& next = forms[static_cast<std::size_t>(k * letter_pair_count + pair)];
            const double bound = class_upper_bound(k);
            EXPECT_NEAR(here.m * bound + here.p, next.m * bound + next.p, 1e-9);
        }
        const LinearForm& last = forms[static_cast<std::size_t>((last_table_class - 1) * letter_pair_count + pair)];
        EXPECT_NEAR(last.m * 14.95 + last.p, 0, 1e-9);
    }
}

TEST(FittedTable, FitOnTwoStructuresIsRepeatableAndAddsTheBaseTable) {
    const std::vector<MembraneStructure>& structures = two_structures();
    const std::vector<LinearForm>& base = two_structures_base();
    FitSettings settings;
    settings.decoys_per_kind = 2;
    settings.sequence_decoys = 3;
    const std::vector<double> a = fit_parameters(structures, base, settings);
    const std::vector<double> b = fit_parameters(structures, base, settings);
    ASSERT_EQ(a.size(), static_cast<std::size_t>(parameter_count()) + 1);
    EXPECT_EQ(a, b);
    for (double v : a) EXPECT_TRUE(std::isfinite(v));
    // The table is the curves plus the base table times the fitted weight (the last entry),
    // divided by that weight: the base table's units.
    ASSERT_GT(a.back(), 0);
    const std::vector<LinearForm> curves = parameter_forms(a);
    const std::vector<LinearForm> forms = fitted_forms(a, base);
    for (std::size_t i : {std::size_t{0}, std::size_t{12345}, forms.size() - 1}) {
        EXPECT_DOUBLE_EQ(forms[i].m, (curves[i].m + a.back() * base[i].m) / a.back());
        EXPECT_DOUBLE_EQ(forms[i].p, (curves[i].p + a.back() * base[i].p) / a.back());
    }
    // On a base table that ranks perturbed natives the wrong way round (the contact count:
    // a perturbed native has more contacts), the fit alone must place each training native
    // below every one of its own structural decoys (two natives and their few decoys: it can
    // separate them all), but for the mirror images: the weakest is the mirror alone, every
    // distance kept, the same E.
    const std::vector<LinearForm> contacts = contact_count_forms();
    const EnergyTable table(parse_scoring_table(table_text(fitted_forms(fit_parameters(structures, contacts, settings), contacts))));
    std::ostringstream err;
    for (const MembraneStructure& s : structures) {
        const CaTrace trace = membrane_trace(s);
        const double native = pair_energy_sum(s.pairs.pairs, s.pairs.names, table, err);
        const std::vector<Decoy> decoys = structural_decoys(trace, structure_seed(settings.seed, s.id), DecoySettings{2});
        ASSERT_FALSE(decoys.empty());
        for (const Decoy& d : decoys) {
            if (d.kind == DecoyKind::mirror) continue;
            const PairList pairs = trace_pairs(trace, d.xyz);
            EXPECT_LT(native, pair_energy_sum(pairs.pairs, pairs.names, table, err))
                << s.id << " against a " << decoy_kind_name(d.kind) << " decoy at " << d.rmsd << " A";
        }
    }
}

// The order term: the heavier it weighs, the more closely the fitted energies of each
// native's decoys of one kind follow their RMSD.
TEST(FittedTable, OrderWeightMakesEnergiesFollowRmsdWithinEachKind) {
    auto mean_spearman = [](double order_weight) {
        FitSettings settings;
        settings.decoys_per_kind = 4;
        settings.sequence_decoys = 3;
        settings.order_weight = order_weight;
        const std::vector<LinearForm> forms = two_structures_fit(settings);
        double sum = 0;
        int counted = 0;
        for (const MembraneStructure& s : two_structures()) {
            const CaTrace trace = membrane_trace(s);
            std::array<std::vector<double>, decoy_kind_count> energies, rmsds;
            for (const Decoy& d : structural_decoys(trace, structure_seed(settings.seed, s.id), DecoySettings{4})) {
                energies[static_cast<std::size_t>(d.kind)].push_back(table_energy(forms, trace_pairs(trace, d.xyz)));
                rmsds[static_cast<std::size_t>(d.kind)].push_back(d.rmsd);
            }
            for (std::size_t k = 0; k < energies.size(); ++k) {
                const double rho = spearman(energies[k], rmsds[k]);
                if (std::isnan(rho)) continue;
                sum += rho;
                ++counted;
            }
        }
        EXPECT_GT(counted, 0);
        return sum / counted;
    };
    const double without = mean_spearman(0);
    const double heavy = mean_spearman(100);
    EXPECT_GT(heavy, without + 0.05) << "without the order term " << without << ", weighing 100 " << heavy;
}

// The sequence weight: the heavier the sequence decoys weigh against the structural ones, the
// further below its shuffled sequences (on its own structure) each training native scores.
TEST(FittedTable, SequenceWeightPushesNativesBelowTheirShuffledSequences) {
    auto mean_z = [](double sequence_weight) {
        const EnergyTable table = small_fit_table([&](FitSettings& s) { s.sequence_weight = sequence_weight; });
        double sum = 0;
        for (const MembraneStructure& s : two_structures()) {
            RandomEngine engine(7);
            std::ostringstream err;
            const double native = pair_energy_sum(s.pairs.pairs, s.pairs.names, table, err);
            const DecoyStatistics stats = decoy_statistics(s.pairs, table, 30, 0.5, native, engine, err);
            EXPECT_TRUE(stats.undefined.empty()) << stats.undefined;
            sum += stats.z;
        }
        return sum / static_cast<double>(two_structures().size());
    };
    const double light = mean_z(0.01);
    const double heavy = mean_z(100);
    EXPECT_LT(heavy, light - 0.5) << "weighing 0.01 " << light << ", weighing 100 " << heavy;
}

// Threading decoys: with the shorter structure's names threaded onto windows of the longer one
// in training, the fitted table scores those windows farther above that native, on average,
// than a fit without them does.
TEST(FittedTable, ThreadingDecoysPushNativesBelowOtherStructuresWindows) {
    auto mean_gap = [](int threading_decoys) {
        const EnergyTable table = small_fit_table([&](FitSettings& s) { s.threading_decoys = threading_decoys; });
        const std::vector<MembraneStructure>& s = two_structures();
        const std::size_t shorter = s[0].pairs.names.size() < s[1].pairs.names.size() ? 0 : 1;
        std::ostringstream err;
        const double native = pair_energy_sum(s[shorter].pairs.pairs, s[shorter].pairs.names, table, err);
        const std::vector<double> windows = threading_energies(s[shorter].pairs.names, s[1 - shorter].pairs, table);
        EXPECT_FALSE(windows.empty());
        double sum = 0;
        for (double v : windows) sum += v - native;
        return sum / static_cast<double>(windows.size()) / std::abs(native);
    };
    const double without = mean_gap(0);
    const double with = mean_gap(30);
    EXPECT_GT(with, without * 1.2) << "without threading decoys " << without << ", with " << with;
}

// The parts of a fitted energy: they add up to it (before the division by the base weight),
// the base part is the base table's energy times that weight, and the shared contact curve
// does not see the names.
TEST(FittedTable, PartsAddUpToTheEnergyAndTheSharedCurveIgnoresNames) {
    const std::vector<MembraneStructure>& structures = two_structures();
    const std::vector<LinearForm>& base = two_structures_base();
    FitSettings settings;
    settings.decoys_per_kind = 2;
    settings.sequence_decoys = 3;
    const std::vector<double> parameters = fit_parameters(structures, base, settings);
    const double weight = parameters.back();
    ASSERT_GT(weight, 0);
    const PairList& pairs = structures[1].pairs;
    const auto parts = fit_part_energies(parameters, base, pairs);
    const double E = weight * table_energy(fitted_forms(parameters, base), pairs);
    EXPECT_NEAR(parts[0] + parts[1] + parts[2] + parts[3], E, 1e-6 * std::abs(E));
    EXPECT_NEAR(parts[0], weight * table_energy(base, pairs), 1e-6 * std::abs(parts[0]));
    for (double part : parts) EXPECT_NE(part, 0);

    PairList reversed = pairs;
    std::reverse(reversed.names.begin(), reversed.names.end());
    const auto shuffled = fit_part_energies(parameters, base, reversed);
    EXPECT_EQ(shuffled[1], parts[1]);
    EXPECT_NE(shuffled[0], parts[0]);
    EXPECT_NE(shuffled[3], parts[3]);
    EXPECT_STREQ(fit_part_name(1), "shared");
}

// The figure that chooses the penalties: decoys of the seven kinds (share above the native plus
// the Spearman correlation of their gaps with their wanted gaps) and sequence decoys (share
// above); threading windows, between the two, are not counted however they score.
TEST(FittedTable, RankingFigureCountsKindsAndSequenceDecoysButNotThreadingWindows) {
    const std::vector<double> wanted{0.1, 0.2, 0.3, 0.4};
    struct Case {
        const char* what;
        std::vector<double> gaps;
        std::size_t threading;
        double figure;
    };
    const Case cases[] = {
        {"every kind decoy above, in order; both sequence decoys above", {1, 2, 3, 4, 0.5, 0.5}, 0, 1 + 1 + 1},
        {"the same with two threading windows below the native", {1, 2, 3, 4, -9, -9, 0.5, 0.5}, 2, 3},
        {"the same with two threading windows above it", {1, 2, 3, 4, 9, 9, 0.5, 0.5}, 2, 3},
        {"kind decoys in reverse order, half above; one sequence decoy of two above",
         {2, 1, -1, -2, 0.5, -0.5}, 0, 0.5 - 1 + 0.5},
        {"threading windows only after the kinds, no sequence decoys", {-1, -2, -3, -4, 5, 5, 5}, 3, 0 - 1 + 0},
        {"no kind decoys", {}, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(native_ranking_figure(c.gaps, c.gaps.empty() ? std::vector<double>{} : wanted, c.threading),
                    c.figure, 1e-12)
            << c.what;
}

TEST(FittedTable, CrossValidationChoosesItsSettingsInsideTheTrainingFolds) {
    // Three folds of one structure each (the third 1a0s again under another name, so other decoys).
    MembraneStructure copy = structure("1a0s");
    copy.id = "1a0s-copy";
    const std::vector<MembraneStructure> structures{structure("1a0s"), structure("2a79"), copy};
    const std::vector<int> folds{0, 1, 2};
    std::vector<std::vector<LinearForm>> bases;
    for (int f = 0; f < 3; ++f) {
        PairCounts counts;
        for (std::size_t i = 0; i < structures.size(); ++i)
            if (folds[i] != f) counts += count_pairs(structures[i].pairs);
        bases.push_back(linear_forms(class_energies(counts, Settings{}), false));
    }
    FitSettings settings;
    settings.decoys_per_kind = 1;
    settings.sequence_decoys = 2;
    const std::vector<std::array<double, 2>> choices{{0.1, 1}, {1e4, 1e4}};
    const FoldFits chosen = fit_without_each_fold(structures, folds, 3, bases, settings, choices);
    ASSERT_EQ(chosen.parameters.size(), 3u);
    ASSERT_EQ(chosen.ridge.size(), 3u);
    ASSERT_EQ(chosen.inner_score.size(), 3u);
    std::map<std::array<double, 2>, FoldFits> plain_fits;
    for (int f = 0; f < 3; ++f) {
        const auto fs = static_cast<std::size_t>(f);
        const std::array<double, 2> setting{chosen.ridge[fs], chosen.smooth[fs]};
        EXPECT_NE(std::find(choices.begin(), choices.end(), setting), choices.end());
        EXPECT_TRUE(std::isfinite(chosen.inner_score[fs]));
        // The held-out fold's fit is the plain fit with the chosen settings.
        if (plain_fits.count(setting) == 0) {
            FitSettings fixed = settings;
            fixed.ridge = setting[0];
            fixed.smooth = setting[1];
            plain_fits[setting] = fit_without_each_fold(structures, folds, 3, bases, fixed);
        }
        const FoldFits& plain = plain_fits[setting];
        EXPECT_TRUE(plain.inner_score.empty());
        EXPECT_EQ(plain.ridge[fs], setting[0]);
        EXPECT_EQ(chosen.parameters[fs], plain.parameters[fs]) << "fold " << f + 1;
    }
}

TEST(FittedTable, NoDecoysToFitIsAnError) {
    MembraneStructure empty;
    empty.id = "none";
    EXPECT_THROW(fit_parameters({empty}, contact_count_forms(), FitSettings{}), FatalError);
}

// The cross-validation of the ranking on a porin and a channel, one in each fold: every
// native is counted once over all kinds, and once more under its own fold class, so the
// helical and barrel rows add up to the whole; the report prints both.
TEST(RankingReport, FoldClassesSplitTheNativesOfEveryKind) {
    RankingSettings settings;
    settings.validation.folds = 2;
    settings.validation.decoys = 5;
    settings.decoys_per_kind = 2;
    settings.statistic_decoys_per_kind = 0;
    settings.fit.decoys_per_kind = 2;
    settings.fit.sequence_decoys = 3;
    const RankingReport report = rank_validate(two_structures(), settings);
    for (int m = 0; m < method_count; ++m) {
        int helical = 0, barrel = 0, all = 0;
        for (const FoldFigures& f : report.figures[static_cast<std::size_t>(m)]) {
            all += f.kinds[decoy_kind_count].natives;
            helical += f.classes[static_cast<std::size_t>(FoldClass::helical)][decoy_kind_count].natives;
            barrel += f.classes[static_cast<std::size_t>(FoldClass::barrel)][decoy_kind_count].natives;
            for (std::size_t k = 0; k <= decoy_kind_count; ++k)
                EXPECT_EQ(f.classes[0][k].native_first + f.classes[1][k].native_first, f.kinds[k].native_first);
        }
        EXPECT_EQ(all, 2);
        EXPECT_EQ(helical, 1);
        EXPECT_EQ(barrel, 1);
    }
    std::ostringstream out;
    write_ranking_report(report, two_structures(), settings, out);
    EXPECT_NE(out.str().find("by fold class"), std::string::npos);
    EXPECT_NE(out.str().find("register-shift  "), std::string::npos);
    // One structure per fold: nothing to thread onto, but both natives tested expanded.
    EXPECT_NE(out.str().find("onto the other held-out structures: 0/0, 0 windows\n"), std::string::npos);
    EXPECT_NE(out.str().find("expanded by 10 %: "), std::string::npos);
}

// Threading a native's names onto other structures under contact counting: its own
// structure swollen by a fifth has fewer contacts in its one window, so the native is best;
// an exact copy ties it, and a tie is no win; a host too short gives no window and no win.
// The native itself is never its own host.
TEST(RankingThreading, NativeBestOnlyBelowEveryWindow) {
    const EnergyTable contact(parse_scoring_table(table_text(contact_count_forms())));
    const MembraneStructure& native = structure("1a0s");
    MembraneStructure swollen = native;
    swollen.pairs = scaled_pairs(native.pairs, 1.2);
    MembraneStructure shorter = native;
    shorter.pairs.names.pop_back();
    std::erase_if(shorter.pairs.pairs, [&](const ScoredPair& p) { return p.j >= shorter.pairs.names.size(); });
    const std::vector<MembraneStructure> structures{native, swollen, native, shorter};
    std::ostringstream err;
    const double E = pair_energy_sum(native.pairs.pairs, native.pairs.names, contact, err);

    const ThreadingOutcome alone = thread_native(structures, {0}, 0, E, contact);
    EXPECT_EQ(alone.windows, 0u);
    EXPECT_FALSE(alone.native_best);
    const ThreadingOutcome over_swollen = thread_native(structures, {0, 1}, 0, E, contact);
    EXPECT_EQ(over_swollen.windows, 1u);
    EXPECT_TRUE(over_swollen.native_best);
    const ThreadingOutcome over_copy = thread_native(structures, {0, 1, 2}, 0, E, contact);
    EXPECT_EQ(over_copy.windows, 2u);
    EXPECT_FALSE(over_copy.native_best);
    const ThreadingOutcome over_shorter = thread_native(structures, {3}, 0, E, contact);
    EXPECT_EQ(over_shorter.windows, 0u);
    EXPECT_FALSE(over_shorter.native_best);
}

TEST(RankingBaselines, ContactCountIsMinusOneBelowEightAngstroms) {
    const std::vector<LinearForm> forms = contact_count_forms();
    const MembraneStructure& s = structure("1a0s");
    double contacts = 0;
    for (const ScoredPair& p : s.pairs.pairs)
        if (p.distance_class <= 80 && s.pairs.names[p.i] < letter_count && s.pairs.names[p.j] < letter_count) ++contacts;
    EXPECT_EQ(table_energy(forms, s.pairs), -contacts);
    EXPECT_EQ(forms[static_cast<std::size_t>(79 * letter_pair_count)].p, -1);  // 7.95_8.05
    EXPECT_EQ(forms[static_cast<std::size_t>(80 * letter_pair_count)].p, 0);   // 8.05_8.15
}

TEST(RankingStatistics, SpearmanAndEnrichment) {
    struct Case {
        std::vector<double> energies;
        std::vector<double> rmsds;
        double spearman;
        double enrichment;
    };
    const std::vector<Case> cases{
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1.0, 10.0},
        {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, -1.0, 0.0},
        // Ties share their mean rank.
        {{1, 1, 2, 2}, {1, 2, 3, 4}, 0.894427190999916, 4.0},
        // Twenty decoys: the tenth is two; one of the two lowest E is among the two lowest RMSD.
        {{0, 5, 1, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22},
         {0, 1, 9, 3, 4, 5, 6, 7, 8, 2, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
         std::nan(""), 5.0},
    };
    for (const Case& c : cases) {
        if (!std::isnan(c.spearman)) {
            EXPECT_NEAR(spearman(c.energies, c.rmsds), c.spearman, 1e-12);
        }
        EXPECT_DOUBLE_EQ(enrichment(c.energies, c.rmsds), c.enrichment);
    }
    EXPECT_TRUE(std::isnan(spearman({1, 1, 1}, {1, 2, 3})));
    EXPECT_TRUE(std::isnan(spearman({1}, {1})));
    EXPECT_EQ(enrichment({}, {}), 0);
}

}  // namespace
}  // namespace korval::derive
