interface BrandMarkProps {
  size?: number;
}

/** The Kelvara mark, drawn inline so it needs no request and scales crisply. */
export function BrandMark({ size = 18 }: BrandMarkProps) {
  return (
    <svg className="brand-mark" width={size} height={size} viewBox="0 0 44 44" role="img" aria-label="Kelvara" focusable="false">
      <rect width="44" height="44" fill="#120910" />
      <rect className="brand-mark__echo brand-mark__echo--far" x="17" y="17" width="26" height="26" fill="none" stroke="#fd24cd" strokeWidth="2" opacity="0.3" />
      <rect className="brand-mark__echo" x="9" y="9" width="26" height="26" fill="none" stroke="#fd24cd" strokeWidth="2" opacity="0.6" />
      <rect className="brand-mark__solid" x="1" y="1" width="26" height="26" fill="#fd24cd" />
      <rect className="brand-mark__core" x="10" y="10" width="8" height="8" fill="#83f700" />
    </svg>
  );
}
