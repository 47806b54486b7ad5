// Gaussian blur: helpers shared by the passes of BlurClamp.cl, BlurBlank.cl and
// BlurRepeat.cl. The passes come with the blur operation.
