"""Julian dates of the simulated clock and the Sun's geocentric position."""

import math
from datetime import datetime, timedelta, timezone

import numpy as np
import pytest
from conftest import epoch_ms

from zeb import orbit

UNIX_EPOCH_JD = 2440587.5
J2000_JD = 2451545.0
AU_KM = 149598022.98163238


def low_accuracy_sun(jd):
    """The solar coordinates written out step by step, with the same operations in the same
    order, so that the routine must agree to the last bit (including the folding of negative
    angles, which changes only the rounding)."""
    t = (jd - 2451545.0) / 36525.0
    l0 = math.fmod(0.0003032 * t * t + (36000.76983 * t + 280.46646), 360)
    l0 = l0 + 360 if l0 < 0 else l0
    m = math.fmod(35999.05029 * t + 357.52911 - 0.0001537 * t * t, 360)
    m = m + 360 if m < 0 else m
    e = 0.016708634 - 4.2037e-05 * t - 1.267e-07 * t * t
    mr = m * math.pi / 180
    ce = (
        math.sin(2.0 * mr) * (0.019993 - 0.000101 * t)
        + math.sin(mr) * (1.914602 - 0.004817 * t - 1.4e-05 * t * t)
        + math.sin(3.0 * mr) * 0.000289
    )
    nu = (m + ce) * math.pi / 180
    lam = (l0 + ce) * math.pi / 180
    dist = (1.0 - e * e) * AU_KM / (1.0 + e * math.cos(nu))
    eps = (23.439291 - 0.0130042 * t - 1.64e-07 * t * t + 5.04e-07 * t * t * t) * math.pi / 180
    return (
        [
            dist * math.cos(lam),
            dist * math.cos(eps) * math.sin(lam),
            dist * math.sin(eps) * math.sin(lam),
        ],
        l0,
        m,
    )


@pytest.mark.parametrize(
    ("t", "epoch", "seconds"),
    [
        (20.7, 0, 20),  # fractions of a second are cut off
        (10.9, 900, 10),  # 10 900 ms truncate to 10 s
        (0.0, -500, 0),  # -500 ms truncates toward zero, to 0
        (-10.5, 0, -10),
        (-1.0, 500, 0),  # -500 ms again
        (3600.0, 1500, 3601),
        (2.0**31, 0, 2**31),  # beyond 32-bit seconds
        (2.0**31 + 0.5, -1, 2**31 - 1),
        (2.0**40, 123_456, 2**40 + 123),
        # Epochs at the ends of the 64-bit range: no overflow on the way.
        (0.0, 2**63 - 1, 9223372036854775),
        (2.0**61, -(2**63), 2**61 - 9223372036854776),
        (-(2.0**61), 2**63 - 1, -(2**61) + 9223372036854776),
    ],
)
def test_julian_date_counts_whole_seconds(t, epoch, seconds):
    assert orbit.julian_date(t, epoch) == seconds / 86400.0 + UNIX_EPOCH_JD


def test_julian_date_of_a_calendar_epoch():
    assert orbit.julian_date(0.0, epoch_ms(2000, 1, 1, 12)) == J2000_JD
    # 2**31 s after a calendar epoch is the date the calendar gives, not a wrapped-around one.
    epoch = epoch_ms(2027, 9, 1, 16)
    later = datetime(2027, 9, 1, 16, tzinfo=timezone.utc) + timedelta(seconds=2**31 + 7)
    assert later.year == 2095
    expected = later.timestamp() / 86400 + UNIX_EPOCH_JD
    assert orbit.julian_date(2.0**31 + 7.25, epoch) == pytest.approx(expected, abs=1e-9)


def test_julian_date_of_non_finite_and_huge_times():
    assert math.isnan(orbit.julian_date(math.nan, 0))
    assert orbit.julian_date(math.inf, 0) == math.inf
    assert orbit.julian_date(1e300, 0) == pytest.approx(1e300 / 86400, rel=1e-15)


def test_sun_at_j2000():
    s = orbit.sun_position(J2000_JD)
    expected, l0, m = low_accuracy_sun(J2000_JD)
    assert (l0, m) == (280.46646, 357.52911)
    np.testing.assert_array_equal(s, expected)
    e = 0.016708634
    eps = math.radians(23.439291)
    assert s[2] / s[1] == pytest.approx(math.tan(eps), rel=1e-14)
    # Independent truth: on 2000-01-01 12:00 the Sun stands at right ascension 18h45m
    # (281.3 deg), declination -23.0 deg, 0.9833 AU away (near perihelion).
    distance = np.linalg.norm(s)
    assert (1 - e) * AU_KM < distance < AU_KM
    assert distance / AU_KM == pytest.approx(0.98333, abs=1e-4)
    assert math.degrees(math.atan2(s[1], s[0])) % 360 == pytest.approx(281.29, abs=0.05)
    assert math.degrees(math.asin(s[2] / distance)) == pytest.approx(-23.03, abs=0.05)


def test_negative_angles_are_folded_before_2000():
    # The start of the Unix clock: T < 0, both fmod results negative.
    expected, l0, m = low_accuracy_sun(UNIX_EPOCH_JD)
    assert 0 <= l0 < 360 and 0 <= m < 360
    np.testing.assert_array_equal(orbit.sun_position(UNIX_EPOCH_JD), expected)


def test_sun_stays_within_its_bounds():
    jd = np.linspace(2400000.5, 2500000.5, 5001)
    s = orbit.sun_position(jd)
    assert s.shape == (5001, 3)
    t = (jd - J2000_JD) / 36525.0
    e = 0.016708634 - 4.2037e-05 * t - 1.267e-07 * t * t
    distance = np.linalg.norm(s, axis=1)
    assert ((1 - e) * AU_KM * (1 - 1e-15) <= distance).all()
    assert (distance <= (1 + e) * AU_KM * (1 + 1e-15)).all()
    # z has the sign of sin(lambda), as y does; the obliquity stays near 23.44 deg.
    assert (np.sign(s[:, 2]) == np.sign(s[:, 1])).all()
    obliquity = np.degrees(np.arctan(s[:, 2] / s[:, 1]))
    np.testing.assert_allclose(obliquity, 23.44, atol=0.02)
    for day in jd[::500]:
        np.testing.assert_array_equal(orbit.sun_position(day), low_accuracy_sun(day)[0])
