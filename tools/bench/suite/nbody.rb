PI = 3.141592653589793
SOLAR_MASS = 4 * PI * PI
DAYS_PER_YEAR = 365.24
BODIES = [
  [0.0, 0.0, 0.0, 0.0, 0.0, 0.0, SOLAR_MASS],
  [4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01,
   1.66007664274403694e-03 * DAYS_PER_YEAR, 7.69901118419740425e-03 * DAYS_PER_YEAR,
   -6.90460016972063023e-05 * DAYS_PER_YEAR, 9.54791938424326609e-04 * SOLAR_MASS],
  [8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01,
   -2.76742510726862411e-03 * DAYS_PER_YEAR, 4.99852801234917238e-03 * DAYS_PER_YEAR,
   2.30417297573763929e-05 * DAYS_PER_YEAR, 2.85885980666130812e-04 * SOLAR_MASS],
  [1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01,
   2.96460137564761618e-03 * DAYS_PER_YEAR, 2.37847173959480950e-03 * DAYS_PER_YEAR,
   -2.96589568540237556e-05 * DAYS_PER_YEAR, 4.36624404335156298e-05 * SOLAR_MASS],
  [1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01,
   2.68067772490389322e-03 * DAYS_PER_YEAR, 1.62824170038242295e-03 * DAYS_PER_YEAR,
   -9.51592254519715870e-05 * DAYS_PER_YEAR, 5.15138902046611451e-05 * SOLAR_MASS],
]

def offset_momentum
  px = py = pz = 0.0
  BODIES.each do |b|
    px += b[3] * b[6]
    py += b[4] * b[6]
    pz += b[5] * b[6]
  end
  sun = BODIES[0]
  sun[3] = -px / SOLAR_MASS
  sun[4] = -py / SOLAR_MASS
  sun[5] = -pz / SOLAR_MASS
end

def energy
  e = 0.0
  nb = BODIES.size
  (0...nb).each do |i|
    b = BODIES[i]
    e += 0.5 * b[6] * (b[3] * b[3] + b[4] * b[4] + b[5] * b[5])
    (i + 1...nb).each do |j|
      b2 = BODIES[j]
      dx = b[0] - b2[0]
      dy = b[1] - b2[1]
      dz = b[2] - b2[2]
      e -= (b[6] * b2[6]) / Math.sqrt(dx * dx + dy * dy + dz * dz)
    end
  end
  e
end

def advance(dt)
  nb = BODIES.size
  (0...nb).each do |i|
    bi = BODIES[i]
    (i + 1...nb).each do |j|
      bj = BODIES[j]
      dx = bi[0] - bj[0]
      dy = bi[1] - bj[1]
      dz = bi[2] - bj[2]
      d2 = dx * dx + dy * dy + dz * dz
      mag = dt / (d2 * Math.sqrt(d2))
      mi = bi[6] * mag
      mj = bj[6] * mag
      bi[3] -= dx * mj
      bi[4] -= dy * mj
      bi[5] -= dz * mj
      bj[3] += dx * mi
      bj[4] += dy * mi
      bj[5] += dz * mi
    end
  end
  BODIES.each do |b|
    b[0] += dt * b[3]
    b[1] += dt * b[4]
    b[2] += dt * b[5]
  end
end

n = 100_000
offset_momentum
printf("%.9f\n", energy)
n.times { advance(0.01) }
printf("%.9f\n", energy)
